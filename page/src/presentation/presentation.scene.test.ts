import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntradaPagina, WidgetSpec } from "../player/content-model";
import {
  estado,
  item,
  montarPresentacion,
  type MontajePresentacion,
} from "./testing/presentation-fixture";

let t: MontajePresentacion;

beforeEach(() => {
  t = montarPresentacion();
});

afterEach(() => {
  vi.restoreAllMocks();
});

function pagina(cambios: Partial<EntradaPagina> = {}): EntradaPagina {
  return { tipo: "escenario_pagina", id: "p", orden: 0, widgets: [], ...cambios };
}

const web: WidgetSpec = { tipo: "web", url: "https://example.com/menu" };
const widgetsDe = () => [...t.escenario.children] as HTMLElement[];

describe("renderizarPagina", () => {
  it("replaces an HTML item: frame, message and other single elements hidden", () => {
    t.presentacion.listener(estado({ cola: [item("html", "h")] }));
    t.presentacion.listener(estado({ fase: "descargando" }));
    t.presentacion.listener(
      estado({ cola: [pagina({ widgets: [{ tipo: "texto", texto: "A" }] })] }),
    );
    expect(t.visibles()).toEqual(["escenario"]);
    expect(t.escenario.textContent).toBe("A");
  });

  it("replaces the previous page's widgets", () => {
    t.presentacion.renderizarPagina(pagina({ widgets: [{ tipo: "texto", texto: "uno" }] }));
    t.presentacion.renderizarPagina(pagina({ widgets: [{ tipo: "texto", texto: "dos" }] }));
    expect(widgetsDe().map((w) => w.textContent)).toEqual(["dos"]);
  });

  it.each([
    ["its colour", "#123456", "#123456"],
    ["black without one", undefined, "#000"],
    ["black with an empty one", "", "#000"],
  ])("paints the page's background: %s", (_, colorFondo, fondo) => {
    t.presentacion.renderizarPagina(pagina(colorFondo === undefined ? {} : { colorFondo }));
    expect(t.escenario.style.getPropertyValue("background")).toContain(fondo);
  });

  it("stacks by z; of equal z, the widget listed later is drawn in front", () => {
    t.presentacion.renderizarPagina(
      pagina({
        widgets: [
          { tipo: "texto", texto: "A", z: 1 },
          { tipo: "texto", texto: "B" },
          { tipo: "texto", texto: "C", z: 1 },
          { tipo: "texto", texto: "D", z: -1 },
        ],
      }),
    );
    expect(widgetsDe().map((w) => w.textContent)).toEqual(["D", "B", "A", "C"]);
  });

  it("plays the page's video widgets, and a refused one is only logged", async () => {
    const rechazo = new DOMException("play() failed", "NotAllowedError");
    const jugar = vi
      .spyOn(HTMLMediaElement.prototype, "play")
      .mockRejectedValueOnce(rechazo)
      .mockResolvedValue(undefined);
    t.presentacion.renderizarPagina(
      pagina({
        duracionSeg: 5,
        widgets: [
          { tipo: "video", ruta: "https://medios.example/1" },
          { tipo: "video", ruta: "https://medios.example/2" },
        ],
      }),
    );
    expect(jugar).toHaveBeenCalledTimes(2);
    await t.scheduler.avanzar(0);
    expect(t.lineasDebug()).toEqual([["[debug] widget <video> ERROR", rechazo]]);
    await t.scheduler.avanzar(5_000);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["without a duration", undefined, 10_000],
    ["with duracionSeg 0", 0, 10_000],
    ["with duracionSeg 4", 4, 4_000],
  ])("a timed page %s lasts %s ms", async (_, duracionSeg, ms) => {
    t.presentacion.renderizarPagina(pagina(duracionSeg === undefined ? {} : { duracionSeg }));
    await t.scheduler.avanzar(ms - 1);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it("never ends because a video widget ended: each end loads the clip again and plays it", async () => {
    t.presentacion.renderizarPagina(
      pagina({
        avanceManual: true,
        widgets: [{ tipo: "video", ruta: "https://medios.example/v" }],
      }),
    );
    const video = widgetsDe()[0] as HTMLVideoElement;
    const cargar = vi.spyOn(video, "load");
    const jugar = vi.spyOn(video, "play");
    expect(video.loop).toBe(false);
    for (let pasada = 1; pasada <= 3; pasada += 1) {
      video.pause();
      video.dispatchEvent(new Event("ended"));
      expect(cargar).toHaveBeenCalledTimes(pasada);
      expect(jugar).toHaveBeenCalledTimes(pasada);
      expect(video.paused).toBe(false);
      expect(video.getAttribute("src")).toBe("https://medios.example/v");
    }
    await t.scheduler.avanzar(3_600_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("a video widget that ends while the screen is off is loaded again but stays paused", () => {
    t.presentacion.renderizarPagina(
      pagina({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsDe()[0] as HTMLVideoElement;
    t.presentacion.pausarReproduccion();
    const cargar = vi.spyOn(video, "load");
    video.dispatchEvent(new Event("ended"));
    expect(cargar).toHaveBeenCalledOnce();
    expect(video.paused).toBe(true);
    t.presentacion.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });

  it("stops the single video when a page follows it", () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.renderizarPagina(pagina());
    expect(t.video.paused).toBe(true);
    expect(t.video.hasAttribute("src")).toBe(false);
  });
});

describe("advance buttons", () => {
  it.each([
    ["page 3", { paginaDestinoOrden: 3 }, "saltarAPagina", [3]],
    ["the first page", { paginaDestinoOrden: 0 }, "saltarAPagina", [0]],
    ["no page", {}, "itemTermino", ["reproducido"]],
  ] as const)("a button to %s asks the player for it", (_, destino, operacion, argumentos) => {
    t.presentacion.renderizarPagina(
      pagina({ avanceManual: true, widgets: [{ tipo: "texto", esBotonAvance: true, ...destino }] }),
    );
    widgetsDe()[0]?.click();
    expect(t.reproductor[operacion].mock.calls).toEqual([argumentos]);
  });

  it("does nothing without a player", () => {
    t.presentacion.renderizarPagina(
      pagina({ widgets: [{ tipo: "texto", esBotonAvance: true, paginaDestinoOrden: 1 }] }),
    );
    t.usarReproductor(null);
    widgetsDe()[0]?.click();
    expect(t.reproductor.saltarAPagina).not.toHaveBeenCalled();
  });
});

describe("manual-advance pages", () => {
  const segunda = () => pagina({ orden: 2, avanceManual: true, widgets: [web] });

  /** The seconds since the render at which the player is asked for the first page. */
  async function retornos(
    eventos: ReadonlyArray<readonly [number, "entrar" | "salir"]>,
  ): Promise<number[]> {
    const inicio = t.scheduler.reloj();
    t.presentacion.renderizarPagina(segunda());
    const marco = widgetsDe()[0] as HTMLIFrameElement;
    const momentos: number[] = [];
    t.reproductor.saltarAPagina.mockImplementation((orden) => {
      momentos.push(orden === 0 ? (t.scheduler.reloj() - inicio) / 1000 : NaN);
      return Promise.resolve();
    });
    for (const [segundo, que] of eventos) {
      await t.scheduler.avanzar(inicio + segundo * 1000 - t.scheduler.reloj());
      if (que === "entrar") {
        // Focus moving into a frame blurs the window, with the frame as the active element.
        marco.focus();
        t.presentacion.alDesenfocarVentana();
      } else {
        marco.blur();
        t.presentacion.alEnfocarVentana();
      }
    }
    await t.scheduler.avanzar(inicio + 400_000 - t.scheduler.reloj());
    return momentos;
  }

  it.each([
    ["with no interaction, 30 s after the render", [], [30, 300]],
    ["with the viewer in a web widget from 20 s, at 300 s", [[20, "entrar"]], [300]],
    [
      "when the viewer leaves the widget at 100 s, at 130 s",
      [
        [20, "entrar"],
        [100, "salir"],
      ],
      [130, 300],
    ],
  ] as const)("returns to the first page %s", async (_, eventos, esperados) => {
    // Without a real player the page stays, so the hard cap fires too after an early return.
    expect(await retornos(eventos)).toEqual(esperados);
  });

  it("keeps the inactivity return when the focus leaves the window for elsewhere", async () => {
    t.presentacion.renderizarPagina(segunda());
    await t.scheduler.avanzar(10_000);
    t.presentacion.alDesenfocarVentana();
    await t.scheduler.avanzar(20_000);
    expect(t.reproductor.saltarAPagina.mock.calls).toEqual([[0]]);
  });

  it("keeps the first page on screen until a button is used", async () => {
    t.presentacion.renderizarPagina(pagina({ orden: 0, avanceManual: true, widgets: [web] }));
    expect(t.scheduler.pendientes).toBe(0);
    t.presentacion.alEnfocarVentana();
    await t.scheduler.avanzar(3_600_000);
    expect(t.reproductor.saltarAPagina).not.toHaveBeenCalled();
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it.each([
    ["a single item", () => t.presentacion.listener(estado({ cola: [item("video", "v")] }))],
    ["a timed page", () => t.presentacion.renderizarPagina(pagina({ orden: 3, duracionSeg: 5 }))],
  ])("ends tracking and the hard cap when %s is rendered", async (_, renderizar) => {
    t.presentacion.renderizarPagina(segunda());
    await t.scheduler.avanzar(10_000);
    renderizar();
    t.presentacion.alEnfocarVentana();
    await t.scheduler.avanzar(400_000);
    expect(t.reproductor.saltarAPagina).not.toHaveBeenCalled();
  });

  it("a pause cancels the inactivity return for good, the hard cap runs on", async () => {
    t.presentacion.renderizarPagina(segunda());
    await t.scheduler.avanzar(10_000);
    t.presentacion.pausarReproduccion();
    await t.scheduler.avanzar(60_000);
    t.presentacion.reanudarReproduccion();
    await t.scheduler.avanzar(229_999);
    expect(t.reproductor.saltarAPagina).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.saltarAPagina.mock.calls).toEqual([[0]]);
  });
});

describe("scene media through pause and resume", () => {
  it("pauses the widgets' videos and plays them again", () => {
    t.presentacion.renderizarPagina(
      pagina({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsDe()[0] as HTMLVideoElement;
    t.presentacion.pausarReproduccion();
    expect(video.paused).toBe(true);
    t.presentacion.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });

  it("leaves the widgets in the hidden container paused after a single item", () => {
    t.presentacion.renderizarPagina(
      pagina({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsDe()[0] as HTMLVideoElement;
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    expect(video.paused).toBe(true);
    t.presentacion.pausarReproduccion();
    t.presentacion.reanudarReproduccion();
    expect(video.paused).toBe(true);
  });

  it("does not start the widgets' videos of a page rendered while paused", () => {
    t.presentacion.pausarReproduccion();
    t.presentacion.renderizarPagina(
      pagina({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsDe()[0] as HTMLVideoElement;
    expect(video.paused).toBe(true);
    t.presentacion.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });
});
