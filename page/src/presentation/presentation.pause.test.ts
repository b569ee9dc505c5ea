import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  estado,
  item,
  montarPresentacion,
  reproducir,
  type MontajePresentacion,
} from "./testing/presentation-fixture";

let t: MontajePresentacion;

beforeEach(() => {
  t = montarPresentacion();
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
    async (_, pausaMs, restoMs) => {
      t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
      await t.scheduler.avanzar(3_000);
      t.presentacion.pausarReproduccion();
      await t.scheduler.avanzar(pausaMs);
      expect(t.reproductor.itemTermino).not.toHaveBeenCalled();

      t.presentacion.reanudarReproduccion();
      if (restoMs > 0) {
        await t.scheduler.avanzar(restoMs - 1);
        expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
      }
      await t.scheduler.avanzar(restoMs === 0 ? 0 : 1);
      expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
    },
  );

  it("pauses and resumes a video without an end timer: no time runs while paused", async () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.pausarReproduccion();
    expect(t.video.paused).toBe(true);
    expect(t.scheduler.pendientes).toBe(0);
    await t.scheduler.avanzar(3_600_000);

    t.presentacion.reanudarReproduccion();
    expect(t.video.paused).toBe(false);
    await reproducir(t.scheduler, t.video, 3_600_000, 10_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("pauses an audio item and resumes it", () => {
    t.presentacion.listener(estado({ cola: [item("audio", "s")] }));
    t.presentacion.pausarReproduccion();
    expect(t.audio.paused).toBe(true);
    t.presentacion.reanudarReproduccion();
    expect(t.audio.paused).toBe(false);
  });

  it("keeps a web page running through the pause", async () => {
    t.presentacion.listener(estado({ cola: [item("html", "h")] }));
    t.presentacion.pausarReproduccion();
    expect(t.html.hidden).toBe(false);
    expect(t.html.getAttribute("src")).toBe("https://medios.example/h");
    await t.scheduler.avanzar(60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("does nothing on a second pause or on a resume without a pause", async () => {
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    await t.scheduler.avanzar(2_000);
    t.presentacion.reanudarReproduccion();
    t.presentacion.pausarReproduccion();
    await t.scheduler.avanzar(2_000);
    t.presentacion.pausarReproduccion();
    t.presentacion.reanudarReproduccion();
    // 4 s had passed, the pause included: 6 s are left.
    await t.scheduler.avanzar(5_999);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it("does not play a video hidden by the loading text on resume", () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.pausarReproduccion();
    t.presentacion.listener(estado({ fase: "descargando" }));
    t.presentacion.reanudarReproduccion();
    expect(t.video.paused).toBe(true);
  });

  it("logs refusals to play on resume", async () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.pausarReproduccion();
    const rechazo = new DOMException("play() failed", "NotAllowedError");
    vi.spyOn(t.video, "play").mockRejectedValue(rechazo);
    t.presentacion.reanudarReproduccion();
    await t.scheduler.avanzar(0);
    expect(t.lineasDebug()).toEqual([["[debug] video.play() tras reanudar ERROR", rechazo]]);
  });
});

describe("rendering while paused", () => {
  it("shows an image at once but starts its time only on resume", async () => {
    t.presentacion.pausarReproduccion();
    await t.scheduler.avanzar(1_000);
    t.presentacion.listener(estado({ cola: [item("imagen", "a", { duracionSeg: 5 })] }));
    expect(t.visibles()).toEqual(["imagen"]);
    await t.scheduler.avanzar(60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();

    t.presentacion.reanudarReproduccion();
    await t.scheduler.avanzar(4_999);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["video", "video"],
    ["audio", "audio"],
  ] as const)("loads a %s but plays it only on resume", (tipo, id) => {
    t.presentacion.pausarReproduccion();
    t.presentacion.listener(estado({ cola: [item(tipo, "m")] }));
    expect(t[id].getAttribute("src")).toBe("https://medios.example/m");
    expect(t[id].paused).toBe(true);
    t.presentacion.reanudarReproduccion();
    expect(t[id].paused).toBe(false);
  });
});

describe("teardown", () => {
  it("silences, stops the timers and empties the screen", () => {
    t.presentacion.listener(estado({ cola: [item("audio", "s")] }));
    t.presentacion.detenerPresentacion();
    expect(t.audio.paused).toBe(true);
    expect(t.audio.hasAttribute("src")).toBe(false);
    expect(t.visibles()).toEqual([]);
  });

  it("leaves no timer and no remembered time behind", async () => {
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    t.presentacion.pausarReproduccion();
    t.presentacion.detenerPresentacion();
    expect(t.scheduler.pendientes).toBe(0);
    // A resume by the display policy must not time an item of the old session.
    t.presentacion.reanudarReproduccion();
    await t.scheduler.avanzar(60_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("unloads the web page and the scene's widgets", () => {
    t.presentacion.listener(estado({ cola: [item("html", "h")] }));
    t.presentacion.renderizarPagina({
      tipo: "escenario_pagina",
      id: "p",
      orden: 1,
      avanceManual: true,
      widgets: [{ tipo: "web", url: "https://example.com/" }],
    });
    t.presentacion.detenerPresentacion();
    expect(t.html.getAttribute("src")).toBe("about:blank");
    expect(t.escenario.children).toHaveLength(0);
    expect(t.scheduler.pendientes).toBe(0);
  });
});
