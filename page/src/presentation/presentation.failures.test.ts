import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  estado,
  item,
  montarPresentacion,
  reproducir,
  type MontajePresentacion,
} from "./testing/presentation-fixture";

// Single video and audio items that cannot play end as if their time had run out; the player
// hears why, so that an item that never played is not reported as played.

let t: MontajePresentacion;

beforeEach(() => {
  t = montarPresentacion();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const NO_PERMITIDO = new DOMException("The request is not allowed", "NotAllowedError");

function fallarConError(medio: HTMLMediaElement): void {
  Object.defineProperty(medio, "error", { value: { code: 3 }, configurable: true });
  medio.dispatchEvent(new Event("error"));
}

/** Expects the item to end exactly `ms` after now, for the reason given. */
async function terminaEn(ms: number, motivo: string): Promise<void> {
  if (ms > 0) {
    await t.scheduler.avanzar(ms - 1);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  }
  await t.scheduler.avanzar(ms > 0 ? 1 : 0);
  expect(t.reproductor.itemTermino.mock.calls).toEqual([[motivo]]);
}

describe("a single video or audio item that fails", () => {
  it.each([
    ["stalls after 4 s of play, duracionSeg 30: ends at 30 s", 30, "stall", 26_000],
    [
      "stalls after 4 s of play, no duration: ends when the stall is seen",
      undefined,
      "stall",
      15_000,
    ],
    ["fails after 4 s of play, no duration: ends at 5 s", undefined, "error", 1_000],
    ["fails after 4 s of play, duracionSeg 9: ends at 9 s", 9, "error", 5_000],
  ] as const)(
    "that had played is reported: one that %s",
    async (_, duracionSeg, fallo, restoMs) => {
      t.presentacion.listener(
        estado({ cola: [item("video", "v", duracionSeg === undefined ? {} : { duracionSeg })] }),
      );
      await reproducir(t.scheduler, t.video, 4_000);
      if (fallo === "error") fallarConError(t.video);
      await terminaEn(restoMs, "reproducido");
    },
  );

  it("is not ended by a play() that a pause or a new source interrupted", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(
      new DOMException("The play() request was interrupted", "AbortError"),
    );
    t.presentacion.listener(estado({ cola: [item("audio", "s")] }));
    await reproducir(t.scheduler, t.audio, 60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    expect(t.lineasDebug()).toHaveLength(1);
  });

  it("counts a refusal against the item that asked, not against the one shown since", async () => {
    let rechazar: (error: unknown) => void = () => undefined;
    vi.spyOn(HTMLMediaElement.prototype, "play")
      .mockImplementationOnce(() => new Promise((_, r) => (rechazar = r)))
      .mockResolvedValue(undefined);
    t.presentacion.listener(estado({ cola: [item("video", "a")] }));
    t.presentacion.listener(estado({ cola: [item("video", "b")] }));
    rechazar(NO_PERMITIDO);
    await reproducir(t.scheduler, t.video, 60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    expect(t.lineasDebug()).toEqual([["[debug] video.play() ERROR", NO_PERMITIDO]]);
  });

  it("ignores an error event when the element holds no error (one left from an old source)", async () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.video.dispatchEvent(new Event("error"));
    await reproducir(t.scheduler, t.video, 60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });
});

describe("failures and the display policy's pause", () => {
  it("a stall does not count the time paused: it is seen 15 s after the resume", async () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    await t.scheduler.avanzar(10_000);
    t.presentacion.pausarReproduccion();
    await t.scheduler.avanzar(3_600_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    t.presentacion.reanudarReproduccion();
    await terminaEn(15_000, "fallido");
  });

  it.each([
    ["2 s", 2_000, 1_000],
    ["20 s", 20_000, 0],
  ])(
    "a refused item paused at second 2 and resumed %s later ends %s ms after the resume",
    async (_, pausaMs, restoMs) => {
      vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NO_PERMITIDO);
      t.presentacion.listener(estado({ cola: [item("audio", "s")] }));
      await t.scheduler.avanzar(2_000);
      t.presentacion.pausarReproduccion();
      await t.scheduler.avanzar(pausaMs);
      expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
      t.presentacion.reanudarReproduccion();
      await terminaEn(restoMs, "fallido");
    },
  );

  it("an item rendered while paused and refused at the resume ends 5 s after the resume", async () => {
    const jugar = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NO_PERMITIDO);
    t.presentacion.pausarReproduccion();
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    await t.scheduler.avanzar(60_000);
    expect(jugar).not.toHaveBeenCalled();
    t.presentacion.reanudarReproduccion();
    await terminaEn(5_000, "fallido");
    expect(t.lineasDebug()).toEqual([["[debug] video.play() tras reanudar ERROR", NO_PERMITIDO]]);
  });
});
