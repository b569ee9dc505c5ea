import { vi } from "vitest";
import type { EntradaMedia, QueueItem } from "../../player/content-model";
import { ESTADO_INICIAL, type PlayerState } from "../../player/player-machine";
import { FakeScheduler } from "../../testing/fake-scheduler";
import { Presentacion, type ReproductorPresentado } from "../presentation";
import { cargarPagina } from "../../testing/page-document";

export function porId<T extends HTMLElement = HTMLElement>(id: string): T {
  const elemento = document.getElementById(id);
  if (elemento === null) throw new Error(`no element #${id}`);
  return elemento as T;
}

export function elementos() {
  return {
    pantalla: porId("pantalla-reproductor"),
    video: porId<HTMLVideoElement>("video"),
    imagen: porId<HTMLImageElement>("imagen"),
    audio: porId<HTMLAudioElement>("audio"),
    html: porId<HTMLIFrameElement>("html"),
    escenario: porId("escenario"),
    spinner: porId("spinner-carga"),
    mensaje: porId("mensaje-reproductor"),
    badge: porId("badge-version"),
  };
}

/**
 * A presentation on a fresh copy of the page's document, a fake clock and a fake player. The
 * console's errors are captured: the test engine does not load frames and says so there.
 */
export function montarPresentacion(scheduler = new FakeScheduler()) {
  const consolaError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  cargarPagina();
  const reproductor = {
    itemTermino: vi.fn<() => Promise<void>>(() => Promise.resolve()),
    saltarAPagina: vi.fn<(orden: number) => Promise<void>>(() => Promise.resolve()),
  };
  let actual: ReproductorPresentado | null = reproductor;
  const presentacion = new Presentacion({
    documento: document,
    scheduler,
    reloj: scheduler.reloj,
    reproductorActual: () => actual,
  });
  const de = elementos();
  return {
    presentacion,
    scheduler,
    reproductor,
    ...de,
    /**
     * The names of the player screen's elements that are shown, in document order; looked up by
     * id, since a twin that loaded the next item takes over the id of its element.
     */
    visibles(): string[] {
      const { video, imagen, audio, html, escenario, spinner, mensaje } = elementos();
      return Object.entries({ video, imagen, audio, html, escenario, spinner, mensaje })
        .filter(([, elemento]) => !elemento.hidden)
        .map(([nombre]) => nombre);
    },
    /** The "[debug]" lines written with `console.error`. */
    lineasDebug(): unknown[][] {
      return consolaError.mock.calls.filter(
        ([primero]) => typeof primero === "string" && primero.startsWith("[debug]"),
      );
    },
    /** Another player, or none as after a session teardown. */
    usarReproductor(otro: ReproductorPresentado | null): void {
      actual = otro;
    },
  };
}

export type MontajePresentacion = ReturnType<typeof montarPresentacion>;

/**
 * Plays `medio` for `ms` on the fake clock: its time moves with the clock, told by a "timeupdate"
 * event every `pasoMs`.
 */
export async function reproducir(
  scheduler: FakeScheduler,
  medio: HTMLMediaElement,
  ms: number,
  pasoMs = 1_000,
): Promise<void> {
  for (let hecho = 0; hecho < ms; hecho += pasoMs) {
    const paso = Math.min(pasoMs, ms - hecho);
    await scheduler.avanzar(paso);
    medio.currentTime += paso / 1_000;
    medio.dispatchEvent(new Event("timeupdate"));
  }
}

export function item(tipo: string, id: string, extra: Partial<EntradaMedia> = {}): EntradaMedia {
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
export function estado(cambios: Partial<PlayerState> & { cola?: QueueItem[] } = {}): PlayerState {
  return { ...ESTADO_INICIAL, fase: "reproduciendo", ...cambios };
}
