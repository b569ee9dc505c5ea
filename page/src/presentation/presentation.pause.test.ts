import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  state,
  item,
  mountPresentation,
  play,
  type PresentationMount,
} from "./testing/presentation-fixture";

let t: PresentationMount;

beforeEach(() => {
  t = mountPresentation();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("pause and resume", () => {
  it.each([
    ["4 s", 4_000, 3_000],
    ["20 s", 20_000, 0],
    ["exactly the rest, 7 s", 7_000, 0],
  ])(
    "an image paused at second 3 of 10 and resumed %s later ends %s ms after resume",
    async (_, pauseMs, restMs) => {
      t.presentation.listener(state({ cola: [item("imagen", "a")] }));
      await t.scheduler.advance(3_000);
      t.presentation.pausarReproduccion();
      await t.scheduler.advance(pauseMs);
      expect(t.player.itemTermino).not.toHaveBeenCalled();

      t.presentation.reanudarReproduccion();
      if (restMs > 0) {
        await t.scheduler.advance(restMs - 1);
        expect(t.player.itemTermino).not.toHaveBeenCalled();
      }
      await t.scheduler.advance(restMs === 0 ? 0 : 1);
      expect(t.player.itemTermino).toHaveBeenCalledOnce();
    },
  );

  it("pauses and resumes a video without an end timer: no time runs while paused", async () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.pausarReproduccion();
    expect(t.video.paused).toBe(true);
    expect(t.scheduler.pending).toBe(0);
    await t.scheduler.advance(3_600_000);

    t.presentation.reanudarReproduccion();
    expect(t.video.paused).toBe(false);
    await play(t.scheduler, t.video, 3_600_000, 10_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("pauses an audio item and resumes it", () => {
    t.presentation.listener(state({ cola: [item("audio", "s")] }));
    t.presentation.pausarReproduccion();
    expect(t.audio.paused).toBe(true);
    t.presentation.reanudarReproduccion();
    expect(t.audio.paused).toBe(false);
  });

  it("keeps a web page running through the pause", async () => {
    t.presentation.listener(state({ cola: [item("html", "h")] }));
    t.presentation.pausarReproduccion();
    expect(t.html.hidden).toBe(false);
    expect(t.html.getAttribute("src")).toBe("https://medios.example/h");
    await t.scheduler.advance(60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("does nothing on a second pause or on a resume without a pause", async () => {
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    await t.scheduler.advance(2_000);
    t.presentation.reanudarReproduccion();
    t.presentation.pausarReproduccion();
    await t.scheduler.advance(2_000);
    t.presentation.pausarReproduccion();
    t.presentation.reanudarReproduccion();
    // 4 s had passed, the pause included: 6 s are left.
    await t.scheduler.advance(5_999);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it("does not play a video hidden by the loading text on resume", () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.pausarReproduccion();
    t.presentation.listener(state({ fase: "descargando" }));
    t.presentation.reanudarReproduccion();
    expect(t.video.paused).toBe(true);
  });

  it("logs refusals to play on resume", async () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.pausarReproduccion();
    const rejection = new DOMException("play() failed", "NotAllowedError");
    vi.spyOn(t.video, "play").mockRejectedValue(rejection);
    t.presentation.reanudarReproduccion();
    await t.scheduler.advance(0);
    expect(t.debugLines()).toEqual([["[debug] video.play() tras reanudar ERROR", rejection]]);
  });
});

describe("rendering while paused", () => {
  it("shows an image at once but starts its time only on resume", async () => {
    t.presentation.pausarReproduccion();
    await t.scheduler.advance(1_000);
    t.presentation.listener(state({ cola: [item("imagen", "a", { duracionSeg: 5 })] }));
    expect(t.visible()).toEqual(["imagen"]);
    await t.scheduler.advance(60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();

    t.presentation.reanudarReproduccion();
    await t.scheduler.advance(4_999);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["video", "video"],
    ["audio", "audio"],
  ] as const)("loads a %s but plays it only on resume", (tipo, id) => {
    t.presentation.pausarReproduccion();
    t.presentation.listener(state({ cola: [item(tipo, "m")] }));
    expect(t[id].getAttribute("src")).toBe("https://medios.example/m");
    expect(t[id].paused).toBe(true);
    t.presentation.reanudarReproduccion();
    expect(t[id].paused).toBe(false);
  });
});

describe("teardown", () => {
  it("silences, stops the timers and empties the screen", () => {
    t.presentation.listener(state({ cola: [item("audio", "s")] }));
    t.presentation.stopPresentation();
    expect(t.audio.paused).toBe(true);
    expect(t.audio.hasAttribute("src")).toBe(false);
    expect(t.visible()).toEqual([]);
  });

  it("leaves no timer and no remembered time behind", async () => {
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    t.presentation.pausarReproduccion();
    t.presentation.stopPresentation();
    expect(t.scheduler.pending).toBe(0);
    // A resume by the display policy must not time an item of the old session.
    t.presentation.reanudarReproduccion();
    await t.scheduler.advance(60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("unloads the web page and the scene's widgets", () => {
    t.presentation.listener(state({ cola: [item("html", "h")] }));
    t.presentation.renderizarPagina({
      tipo: "escenario_pagina",
      id: "p",
      orden: 1,
      avanceManual: true,
      widgets: [{ tipo: "web", url: "https://example.com/" }],
    });
    t.presentation.stopPresentation();
    expect(t.html.getAttribute("src")).toBe("about:blank");
    expect(t.escenario.children).toHaveLength(0);
    expect(t.scheduler.pending).toBe(0);
  });
});
