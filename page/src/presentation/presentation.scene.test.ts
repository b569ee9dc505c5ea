import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageEntry, WidgetSpec } from "../player/content-model";
import {
  state,
  item,
  mountPresentation,
  type PresentationMount,
} from "./testing/presentation-fixture";

let t: PresentationMount;

beforeEach(() => {
  t = mountPresentation();
});

afterEach(() => {
  vi.restoreAllMocks();
});

function page(changes: Partial<PageEntry> = {}): PageEntry {
  return { tipo: "escenario_pagina", id: "p", orden: 0, widgets: [], ...changes };
}

const web: WidgetSpec = { tipo: "web", url: "https://example.com/menu" };
const widgetsOf = () => [...t.escenario.children] as HTMLElement[];

describe("renderizarPagina", () => {
  it("replaces an HTML item: frame, message and other single elements hidden", () => {
    t.presentation.listener(state({ cola: [item("html", "h")] }));
    t.presentation.listener(state({ fase: "descargando" }));
    t.presentation.listener(state({ cola: [page({ widgets: [{ tipo: "texto", texto: "A" }] })] }));
    expect(t.visible()).toEqual(["escenario"]);
    expect(t.escenario.textContent).toBe("A");
  });

  it("replaces the previous page's widgets", () => {
    t.presentation.renderizarPagina(page({ widgets: [{ tipo: "texto", texto: "uno" }] }));
    t.presentation.renderizarPagina(page({ widgets: [{ tipo: "texto", texto: "dos" }] }));
    expect(widgetsOf().map((w) => w.textContent)).toEqual(["dos"]);
  });

  it.each([
    ["its colour", "#123456", "#123456"],
    ["black without one", undefined, "#000"],
    ["black with an empty one", "", "#000"],
  ])("paints the page's background: %s", (_, colorFondo, background) => {
    t.presentation.renderizarPagina(page(colorFondo === undefined ? {} : { colorFondo }));
    expect(t.escenario.style.getPropertyValue("background")).toContain(background);
  });

  it("stacks by z; of equal z, the widget listed later is drawn in front", () => {
    t.presentation.renderizarPagina(
      page({
        widgets: [
          { tipo: "texto", texto: "A", z: 1 },
          { tipo: "texto", texto: "B" },
          { tipo: "texto", texto: "C", z: 1 },
          { tipo: "texto", texto: "D", z: -1 },
        ],
      }),
    );
    expect(widgetsOf().map((w) => w.textContent)).toEqual(["D", "B", "A", "C"]);
  });

  it("plays the page's video widgets, and a refused one is only logged", async () => {
    const rejection = new DOMException("play() failed", "NotAllowedError");
    const play = vi
      .spyOn(HTMLMediaElement.prototype, "play")
      .mockRejectedValueOnce(rejection)
      .mockResolvedValue(undefined);
    t.presentation.renderizarPagina(
      page({
        duracionSeg: 5,
        widgets: [
          { tipo: "video", ruta: "https://medios.example/1" },
          { tipo: "video", ruta: "https://medios.example/2" },
        ],
      }),
    );
    expect(play).toHaveBeenCalledTimes(2);
    await t.scheduler.advance(0);
    expect(t.debugLines()).toEqual([["[debug] widget <video> ERROR", rejection]]);
    await t.scheduler.advance(5_000);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["without a duration", undefined, 10_000],
    ["with duracionSeg 0", 0, 10_000],
    ["with duracionSeg 4", 4, 4_000],
  ])("a timed page %s lasts %s ms", async (_, duracionSeg, ms) => {
    t.presentation.renderizarPagina(page(duracionSeg === undefined ? {} : { duracionSeg }));
    await t.scheduler.advance(ms - 1);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it("never ends because a video widget ended: each end loads the clip again and plays it", async () => {
    t.presentation.renderizarPagina(
      page({
        avanceManual: true,
        widgets: [{ tipo: "video", ruta: "https://medios.example/v" }],
      }),
    );
    const video = widgetsOf()[0] as HTMLVideoElement;
    const load = vi.spyOn(video, "load");
    const play = vi.spyOn(video, "play");
    expect(video.loop).toBe(false);
    for (let pass = 1; pass <= 3; pass += 1) {
      video.pause();
      video.dispatchEvent(new Event("ended"));
      expect(load).toHaveBeenCalledTimes(pass);
      expect(play).toHaveBeenCalledTimes(pass);
      expect(video.paused).toBe(false);
      expect(video.getAttribute("src")).toBe("https://medios.example/v");
    }
    await t.scheduler.advance(3_600_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("a video widget that ends while the screen is off is loaded again but stays paused", () => {
    t.presentation.renderizarPagina(
      page({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsOf()[0] as HTMLVideoElement;
    t.presentation.pausarReproduccion();
    const load = vi.spyOn(video, "load");
    video.dispatchEvent(new Event("ended"));
    expect(load).toHaveBeenCalledOnce();
    expect(video.paused).toBe(true);
    t.presentation.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });

  it("stops the single video when a page follows it", () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.renderizarPagina(page());
    expect(t.video.paused).toBe(true);
    expect(t.video.hasAttribute("src")).toBe(false);
  });
});

describe("advance buttons", () => {
  it.each([
    ["page 3", { paginaDestinoOrden: 3 }, "saltarAPagina", [3]],
    ["the first page", { paginaDestinoOrden: 0 }, "saltarAPagina", [0]],
    ["no page", {}, "itemTermino", ["played"]],
  ] as const)("a button to %s asks the player for it", (_, target, operation, args) => {
    t.presentation.renderizarPagina(
      page({ avanceManual: true, widgets: [{ tipo: "texto", esBotonAvance: true, ...target }] }),
    );
    widgetsOf()[0]?.click();
    expect(t.player[operation].mock.calls).toEqual([args]);
  });

  it("does nothing without a player", () => {
    t.presentation.renderizarPagina(
      page({ widgets: [{ tipo: "texto", esBotonAvance: true, paginaDestinoOrden: 1 }] }),
    );
    t.usePlayer(null);
    widgetsOf()[0]?.click();
    expect(t.player.saltarAPagina).not.toHaveBeenCalled();
  });
});

describe("manual-advance pages", () => {
  const second = () => page({ orden: 2, avanceManual: true, widgets: [web] });

  /** The seconds since the render at which the player is asked for the first page. */
  async function returns(
    events: ReadonlyArray<readonly [number, "enter" | "echo" | "leave" | "leave-frame"]>,
  ): Promise<number[]> {
    const inicio = t.scheduler.clock();
    t.presentation.renderizarPagina(second());
    const frame = widgetsOf()[0] as HTMLIFrameElement;
    const moments: number[] = [];
    t.player.saltarAPagina.mockImplementation((orden) => {
      moments.push(orden === 0 ? (t.scheduler.clock() - inicio) / 1000 : NaN);
      return Promise.resolve();
    });
    for (const [second, what] of events) {
      await t.scheduler.advance(inicio + second * 1000 - t.scheduler.clock());
      if (what === "enter") {
        // Focus moving into a frame blurs the window, with the frame as the active element.
        frame.focus();
        t.presentation.onWindowBlur();
      } else if (what === "echo") {
        // Chromium can give the window a focus event of its own right after focus moved into an
        // out-of-process frame, with that frame still the active element; the frame element then
        // holds the page's focus, and leaving it gives only its focusout.
        t.presentation.onFocusMoved();
        t.presentation.onWindowFocus();
      } else if (what === "leave-frame") {
        frame.blur();
        t.presentation.onFocusMoved();
      } else {
        frame.blur();
        t.presentation.onWindowFocus();
      }
    }
    await t.scheduler.advance(inicio + 400_000 - t.scheduler.clock());
    return moments;
  }

  it.each([
    ["with no interaction, 30 s after the render", [], [30, 300]],
    ["with the viewer in a web widget from 20 s, at 300 s", [[20, "enter"]], [300]],
    [
      "when the viewer leaves the widget at 100 s, at 130 s",
      [
        [20, "enter"],
        [100, "leave"],
      ],
      [130, 300],
    ],
    [
      "when the window hears a focus of its own while the viewer stays in the widget, at 300 s",
      [
        [20, "enter"],
        [20, "echo"],
      ],
      [300],
    ],
    [
      "when the viewer then leaves the widget at 100 s with no window focus, at 130 s",
      [
        [20, "enter"],
        [20, "echo"],
        [100, "leave-frame"],
      ],
      [130, 300],
    ],
  ] as const)("returns to the first page %s", async (_, events, expected) => {
    // Without a real player the page stays, so the hard cap fires too after an early return.
    expect(await returns(events)).toEqual(expected);
  });

  it("keeps the inactivity return when the focus leaves the window for elsewhere", async () => {
    t.presentation.renderizarPagina(second());
    await t.scheduler.advance(10_000);
    t.presentation.onWindowBlur();
    await t.scheduler.advance(20_000);
    expect(t.player.saltarAPagina.mock.calls).toEqual([[0]]);
  });

  it("keeps the first page on screen until a button is used", async () => {
    t.presentation.renderizarPagina(page({ orden: 0, avanceManual: true, widgets: [web] }));
    expect(t.scheduler.pending).toBe(0);
    t.presentation.onWindowFocus();
    await t.scheduler.advance(3_600_000);
    expect(t.player.saltarAPagina).not.toHaveBeenCalled();
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it.each([
    ["a single item", () => t.presentation.listener(state({ cola: [item("video", "v")] }))],
    ["a timed page", () => t.presentation.renderizarPagina(page({ orden: 3, duracionSeg: 5 }))],
  ])("ends tracking and the hard cap when %s is rendered", async (_, render) => {
    t.presentation.renderizarPagina(second());
    await t.scheduler.advance(10_000);
    render();
    t.presentation.onWindowFocus();
    await t.scheduler.advance(400_000);
    expect(t.player.saltarAPagina).not.toHaveBeenCalled();
  });

  it("a pause cancels the inactivity return for good, the hard cap runs on", async () => {
    t.presentation.renderizarPagina(second());
    await t.scheduler.advance(10_000);
    t.presentation.pausarReproduccion();
    await t.scheduler.advance(60_000);
    t.presentation.reanudarReproduccion();
    await t.scheduler.advance(229_999);
    expect(t.player.saltarAPagina).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.saltarAPagina.mock.calls).toEqual([[0]]);
  });
});

describe("scene media through pause and resume", () => {
  it("pauses the widgets' videos and plays them again", () => {
    t.presentation.renderizarPagina(
      page({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsOf()[0] as HTMLVideoElement;
    t.presentation.pausarReproduccion();
    expect(video.paused).toBe(true);
    t.presentation.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });

  it("leaves the widgets in the hidden container paused after a single item", () => {
    t.presentation.renderizarPagina(
      page({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsOf()[0] as HTMLVideoElement;
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    expect(video.paused).toBe(true);
    t.presentation.pausarReproduccion();
    t.presentation.reanudarReproduccion();
    expect(video.paused).toBe(true);
  });

  it("does not start the widgets' videos of a page rendered while paused", () => {
    t.presentation.pausarReproduccion();
    t.presentation.renderizarPagina(
      page({ widgets: [{ tipo: "video", ruta: "https://medios.example/v" }] }),
    );
    const video = widgetsOf()[0] as HTMLVideoElement;
    expect(video.paused).toBe(true);
    t.presentation.reanudarReproduccion();
    expect(video.paused).toBe(false);
  });
});
