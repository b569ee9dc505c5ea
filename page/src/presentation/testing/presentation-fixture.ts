import { vi } from "vitest";
import type { MediaEntry, QueueItem } from "../../player/content-model";
import { INITIAL_STATE, type PlayerState } from "../../player/player-machine";
import { FakeScheduler } from "../../testing/fake-scheduler";
import { Presentation, type PresentedPlayer } from "../presentation";
import { loadPageDocument } from "../../testing/page-document";

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (element === null) throw new Error(`no element #${id}`);
  return element as T;
}

export function elements() {
  return {
    playerScreen: byId("pantalla-reproductor"),
    video: byId<HTMLVideoElement>("video"),
    imagen: byId<HTMLImageElement>("imagen"),
    audio: byId<HTMLAudioElement>("audio"),
    html: byId<HTMLIFrameElement>("html"),
    escenario: byId("escenario"),
    spinner: byId("spinner-carga"),
    mensaje: byId("mensaje-reproductor"),
    badge: byId("badge-version"),
  };
}

/**
 * A presentation on a fresh copy of the page's document, a fake clock and a fake player. The
 * console's errors are captured: the test engine does not load frames and says so there.
 */
export function mountPresentation(scheduler = new FakeScheduler()) {
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  loadPageDocument();
  const player = {
    itemTermino: vi.fn<() => Promise<void>>(() => Promise.resolve()),
    saltarAPagina: vi.fn<(orden: number) => Promise<void>>(() => Promise.resolve()),
  };
  let current: PresentedPlayer | null = player;
  const presentation = new Presentation({
    document,
    scheduler,
    clock: scheduler.clock,
    currentPlayer: () => current,
  });
  const of = elements();
  return {
    presentation,
    scheduler,
    player,
    ...of,
    /**
     * The names of the player screen's elements that are shown, in document order; looked up by
     * id, since a twin that loaded the next item takes over the id of its element.
     */
    visible(): string[] {
      const { video, imagen, audio, html, escenario, spinner, mensaje } = elements();
      return Object.entries({ video, imagen, audio, html, escenario, spinner, mensaje })
        .filter(([, element]) => !element.hidden)
        .map(([name]) => name);
    },
    /** The "[debug]" lines written with `console.error`. */
    debugLines(): unknown[][] {
      return consoleError.mock.calls.filter(
        ([first]) => typeof first === "string" && first.startsWith("[debug]"),
      );
    },
    /** Another player, or none as after a session teardown. */
    usePlayer(other: PresentedPlayer | null): void {
      current = other;
    },
  };
}

export type PresentationMount = ReturnType<typeof mountPresentation>;

/**
 * Plays `media` for `ms` on the fake clock: its time moves with the clock, told by a "timeupdate"
 * event every `stepMs`.
 */
export async function play(
  scheduler: FakeScheduler,
  media: HTMLMediaElement,
  ms: number,
  stepMs = 1_000,
): Promise<void> {
  for (let done = 0; done < ms; done += stepMs) {
    const step = Math.min(stepMs, ms - done);
    await scheduler.advance(step);
    media.currentTime += step / 1_000;
    media.dispatchEvent(new Event("timeupdate"));
  }
}

export function item(tipo: string, id: string, extra: Partial<MediaEntry> = {}): MediaEntry {
  return {
    id,
    nombre: `Medio ${id}`,
    tipo,
    ruta: `https://medios.example/${id}`,
    bucket: "quorvia-produccion",
    path: "medios",
    key: id,
    ...extra,
  };
}

/** A published state; "reproduciendo" the first entry of `cola` unless told otherwise. */
export function state(changes: Partial<PlayerState> & { cola?: QueueItem[] } = {}): PlayerState {
  return { ...INITIAL_STATE, fase: "reproduciendo", ...changes };
}
