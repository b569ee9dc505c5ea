import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MediaEntry } from "../player/content-model";
import type { PlayerState } from "../player/player-machine";
import {
  DURATION_AFTER_FAILURE_MS,
  NEXT_IMAGE_ID,
  NEXT_VIDEO_ID,
  PRELOAD_DELAY_MS,
} from "./presentation";
import {
  state,
  item,
  mountPresentation,
  byId,
  type PresentationMount,
} from "./testing/presentation-fixture";

// The entry that plays next is loaded ahead into a hidden twin of its element, which takes the
// fixed id at its turn; nothing of it shows before, and every item keeps its usual end.

let t: PresentationMount;

beforeEach(() => {
  t = mountPresentation();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const video = () => byId<HTMLVideoElement>("video");
const imagen = () => byId<HTMLImageElement>("imagen");
const twin = (id: string) => document.getElementById(id);

const current = item("video", "actual", { rutaLocal: "blob:actual" });
const nextVideo = item("video", "v2", { rutaLocal: "blob:v2" });
const nextImage = item("imagen", "i2", { rutaLocal: "blob:i2", duracionSeg: 4 });

/** Shows `current`, announces `next` and lets its twin load. */
async function withNext(next: MediaEntry | null): Promise<void> {
  t.presentation.listener(state({ cola: [current] }));
  t.presentation.prepareNext(next);
  await t.scheduler.advance(PRELOAD_DELAY_MS);
}

/** The player's next state: the queue's entry `entry` playing. */
function show(entry: MediaEntry, settings: Partial<PlayerState> = {}): void {
  const cola = [current, entry];
  t.presentation.listener(state({ ...settings, fase: "descargando", cola, indice: 1 }));
  t.presentation.listener(state({ ...settings, cola, indice: 1 }));
}

describe("the next item made ready ahead", () => {
  it.each([
    ["video", nextVideo, NEXT_VIDEO_ID],
    ["image", nextImage, NEXT_IMAGE_ID],
  ])("shows nothing of a next %s before its turn", async (_type, next, twinId) => {
    const video0 = video();
    const image0 = imagen();
    await withNext(next);

    expect(t.visible()).toEqual(["video"]);
    expect(video()).toBe(video0);
    expect(imagen()).toBe(image0);
    expect(video().getAttribute("src")).toBe("blob:actual");
    expect(video().paused).toBe(false);
    expect(twin(twinId)?.getAttribute("src")).toBe(next.rutaLocal);
    expect(twin(twinId)?.classList.contains("relevo")).toBe(true);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("plays the next video in the element that loaded it, watched like any video", async () => {
    await withNext(nextVideo);
    const loaded = twin(NEXT_VIDEO_ID);
    const play = vi.spyOn(HTMLMediaElement.prototype, "play");

    show(nextVideo);
    expect(video()).toBe(loaded);
    expect(video().hidden).toBe(false);
    expect(video().getAttribute("src")).toBe("blob:v2");
    expect(play.mock.contexts).toEqual([loaded]);
    expect(twin(NEXT_VIDEO_ID)).toBeNull();

    // A failure of the video that took over ends the item as it would any other.
    Object.defineProperty(video(), "error", { value: { code: 3 }, configurable: true });
    video().dispatchEvent(new Event("error"));
    await t.scheduler.advance(DURATION_AFTER_FAILURE_MS);
    expect(t.player.itemTermino.mock.calls).toEqual([["failed"]]);
  });

  it("shows the next image from the element that decoded it, for its own duration", async () => {
    await withNext(nextImage);
    const decoded = twin(NEXT_IMAGE_ID);

    show(nextImage);
    expect(imagen()).toBe(decoded);
    expect(t.visible()).toEqual(["imagen"]);
    expect(imagen().getAttribute("src")).toBe("blob:i2");
    await t.scheduler.advance(3_999);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["another entry was announced since", "another"],
    ["the announcement was withdrawn", "withdrawn"],
    ["the twin failed to load", "failed"],
    ["its turn came before it started loading", "early"],
  ])("loads the item into the element as usual when %s", async (_testCase, as) => {
    const video0 = video();
    t.presentation.listener(state({ cola: [current] }));
    t.presentation.prepareNext(nextVideo);
    if (as !== "early") await t.scheduler.advance(PRELOAD_DELAY_MS);
    if (as === "another") t.presentation.prepareNext(nextImage);
    if (as === "withdrawn") t.presentation.prepareNext(null);
    if (as === "failed") {
      const loaded = twin(NEXT_VIDEO_ID)!;
      Object.defineProperty(loaded, "error", { value: { code: 4 }, configurable: true });
      loaded.dispatchEvent(new Event("error"));
    }

    show(nextVideo);
    expect(video()).toBe(video0);
    expect(video().getAttribute("src")).toBe("blob:v2");
    expect(t.visible()).toEqual(["video"]);
    expect(twin(NEXT_VIDEO_ID)).toBeNull();
  });

  it("keeps the twin of the next item when the current one is rendered anew", async () => {
    await withNext(nextImage);
    const decoded = twin(NEXT_IMAGE_ID);
    const video0 = video();

    t.presentation.listener(state({ cola: [current], orientacion: "vertical_90" }));
    expect(video()).toBe(video0);
    expect(twin(NEXT_IMAGE_ID)).toBe(decoded);
    show(nextImage);
    expect(imagen()).toBe(decoded);
  });

  it("renders a twin taken while paused without playing it until the resume", async () => {
    await withNext(nextVideo);
    t.presentation.pausarReproduccion();
    show(nextVideo);
    const loaded = video();
    expect(loaded.id).toBe("video");
    expect(loaded.paused).toBe(true);

    t.presentation.reanudarReproduccion();
    expect(loaded.paused).toBe(false);
  });

  it("gives the twin the fit of the state, before and after it takes over", async () => {
    await withNext(nextVideo);
    t.presentation.listener(state({ cola: [current], modoAjuste: "estirar" }));
    expect(twin(NEXT_VIDEO_ID)?.style.getPropertyValue("object-fit")).toBe("fill");
    show(nextVideo, { modoAjuste: "ajustar" });
    expect(video().style.getPropertyValue("object-fit")).toBe("contain");
  });

  it("drops the twins at the session's end", async () => {
    await withNext(nextVideo);
    t.presentation.stopPresentation();
    expect(twin(NEXT_VIDEO_ID)).toBeNull();
    expect(twin(NEXT_IMAGE_ID)).toBeNull();
  });
});
