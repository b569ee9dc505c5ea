import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlayerPhase } from "../player/player-machine";
import type { QueueItem } from "../player/content-model";
import { LOADING_TEXT } from "./presentation";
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

const visible = () => t.visible();
const debugLines = () => t.debugLines();

describe("presentation listener", () => {
  it.each<[PlayerPhase, string]>([
    ["pidiendo_contenido", LOADING_TEXT],
    ["descargando", LOADING_TEXT],
  ])("in %s shows the loading text with the spinner", (fase, text) => {
    t.presentation.listener(state({ fase }));
    expect(t.mensaje.textContent).toBe(text);
    expect(visible()).toEqual(["spinner", "mensaje"]);
  });

  it("shows the attempt of a failed download, without the spinner", () => {
    t.presentation.listener(state({ fase: "descargando" }));
    t.presentation.listener(state({ fase: "error_descarga", intentosDescarga: 2 }));
    expect(t.mensaje.textContent).toBe("Error descargando el contenido (intento 2).");
    expect(visible()).toEqual(["mensaje"]);
  });

  it("shows the no-content panel, without the spinner", () => {
    t.presentation.listener(state({ fase: "descargando" }));
    t.presentation.listener(state({ fase: "sin_contenido" }));
    expect(visible()).toEqual(["mensaje"]);
    const [heading, paragraph, steps, ...rest] = [...t.mensaje.children];
    expect(rest).toEqual([]);
    expect(heading?.localName).toBe("h2");
    expect(heading?.textContent).toBe("Televisor vinculado");
    expect(paragraph?.localName).toBe("p");
    expect(paragraph?.textContent).toBe("Aún no tiene contenido asignado.");
    expect(steps?.localName).toBe("ul");
    expect(steps?.className).toBe("pasos");
    expect([...(steps?.children ?? [])].map((step) => [step.localName, step.textContent])).toEqual([
      ["li", "1. Ingresa al panel de Quorvia"],
      ["li", "2. Abre el módulo Dispositivos"],
      ["li", "3. Asigna una lista de reproducción o multimedia a esta pantalla"],
    ]);
  });

  it("leaves the screen as it is when the player stops", () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.listener(state({ fase: "detenido", cola: [item("video", "v")] }));
    expect(visible()).toEqual(["video"]);
    expect(t.video.paused).toBe(false);
  });

  it("renders the entry at the current index and hides the spinner", () => {
    t.presentation.listener(state({ fase: "descargando" }));
    t.presentation.listener(state({ cola: [item("imagen", "a"), item("imagen", "b")], indice: 1 }));
    expect(visible()).toEqual(["imagen"]);
    expect(t.imagen.getAttribute("src")).toBe("https://medios.example/b");
  });
});

describe("screen settings", () => {
  it.each([
    ["vertical_90", "orientacion-vertical_90"],
    ["invertida_180", "orientacion-invertida_180"],
    ["vertical_270", "orientacion-vertical_270"],
    ["horizontal", null],
    ["diagonal", null],
  ])("orientation %s gives the class %s, replacing the previous one", (orientacion, className) => {
    t.presentation.aplicarAjustesPantalla(state({ orientacion: "vertical_270" }));
    t.presentation.listener(state({ fase: "descargando", orientacion }));
    expect([...t.playerScreen.classList]).toEqual(className === null ? [] : [className]);
  });

  it.each([
    ["llenar", "cover"],
    ["ajustar", "contain"],
    ["estirar", "fill"],
    ["mosaico", "contain"],
  ])("fit mode %s fits images and videos as %s", (modoAjuste, ajuste) => {
    t.presentation.listener(state({ fase: "descargando", modoAjuste }));
    expect(t.video.style.getPropertyValue("object-fit")).toBe(ajuste);
    expect(t.imagen.style.getPropertyValue("object-fit")).toBe(ajuste);
  });

  it.each<PlayerPhase>(["pidiendo_contenido", "sin_contenido", "error_descarga", "detenido"])(
    "the version badge follows the state in %s",
    (fase) => {
      t.presentation.listener(state({ fase, mostrarBadgeVersion: true }));
      expect(t.badge.hidden).toBe(false);
      expect(t.badge.textContent).toBe("v0.2.0");
      t.presentation.listener(state({ fase, mostrarBadgeVersion: false }));
      expect(t.badge.hidden).toBe(true);
    },
  );
});

describe("messages", () => {
  it("sets the text as text, never as markup", () => {
    t.presentation.mostrarMensaje('<img src="x" onerror="alert(1)">Hola');
    expect(t.mensaje.textContent).toBe('<img src="x" onerror="alert(1)">Hola');
    expect(t.mensaje.children).toHaveLength(0);
  });

  it("stands alone over a playing video, which keeps playing to its end", () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.presentation.mostrarMensaje("Reunión a las 10");
    expect(visible()).toEqual(["mensaje"]);
    expect(t.video.paused).toBe(false);
  });

  it.each([
    ["a web page", item("url", "w", { ruta: "https://example.com/" })],
    ["an audio item", item("audio", "s")],
  ])("hides the frame and the scene but not the sound of %s", (_, entry) => {
    t.presentation.listener(state({ cola: [entry] }));
    t.presentation.mostrarMensaje("Aviso");
    expect(t.html.hidden).toBe(true);
    expect(t.escenario.hidden).toBe(true);
    expect(t.audio.paused).toBe(entry.tipo !== "audio");
  });

  it("replaces the no-content panel and hides a scene page", () => {
    t.presentation.listener(
      state({ cola: [{ tipo: "escenario_pagina", id: "p", orden: 0, widgets: [] }] }),
    );
    t.presentation.mostrarSinContenido();
    expect(visible()).toEqual(["mensaje"]);
    t.presentation.mostrarMensaje("Hola");
    expect(t.mensaje.textContent).toBe("Hola");
  });
});

describe("single items", () => {
  it.each([
    ["without a duration", undefined, 10_000],
    ["with duracionSeg 0", 0, 10_000],
    ["with duracionSeg 7", 7, 7_000],
  ])("an image %s lasts %s ms", async (_, duracionSeg, ms) => {
    const entry = item("imagen", "a", duracionSeg === undefined ? {} : { duracionSeg });
    t.presentation.listener(state({ cola: [entry] }));
    await t.scheduler.advance(ms - 1);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it.each(["html", "url"])(
    "a %s item shows the frame and ends after its duration",
    async (tipo) => {
      t.presentation.listener(state({ cola: [item(tipo, "h", { duracionSeg: 5 })] }));
      expect(visible()).toEqual(["html"]);
      expect(t.html.getAttribute("src")).toBe("https://medios.example/h");
      await t.scheduler.advance(5_000);
      expect(t.player.itemTermino).toHaveBeenCalledOnce();
    },
  );

  it.each<[string, QueueItem]>([
    ["an image", item("imagen", "i")],
    ["a video", item("video", "v")],
    ["a scene page", { tipo: "escenario_pagina", id: "p", orden: 0, widgets: [] }],
  ])("unloads the web page of the frame once %s follows it", async (_, next) => {
    const web = item("html", "h");
    t.presentation.listener(state({ cola: [web, next] }));
    t.presentation.listener(state({ cola: [web, next], indice: 1 }));
    await t.scheduler.advance(0);
    expect(t.html.getAttribute("src")).toBe("about:blank");
  });

  it("unloads the web widgets of a scene once a single item follows it", async () => {
    const page: QueueItem = {
      tipo: "escenario_pagina",
      id: "p",
      orden: 0,
      widgets: [{ tipo: "web", url: "https://example.com/w" }],
    };
    t.presentation.listener(state({ cola: [page, item("imagen", "i")] }));
    expect(t.escenario.querySelectorAll("iframe")).toHaveLength(1);
    t.presentation.listener(state({ cola: [page, item("imagen", "i")], indice: 1 }));
    await t.scheduler.advance(0);
    expect(t.escenario.querySelectorAll("iframe")).toHaveLength(0);
  });

  it.each([
    ["video", "video"],
    ["audio", "audio"],
  ] as const)("a %s item plays, and no timer ends it while it plays", async (tipo, id) => {
    t.presentation.listener(state({ cola: [item(tipo, "m", { duracionSeg: 5 })] }));
    const media = t[id];
    expect(visible()).toEqual([id]);
    expect(media.getAttribute("src")).toBe("https://medios.example/m");
    expect(media.paused).toBe(false);
    await play(t.scheduler, media, 3_600_000, 10_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    expect(t.video.muted).toBe(true);
  });

  it("prefers the local address to the remote one", () => {
    t.presentation.listener(state({ cola: [item("imagen", "a", { rutaLocal: "blob:local/a" })] }));
    expect(t.imagen.getAttribute("src")).toBe("blob:local/a");
  });

  it("stops the previous media: source removed and paused", () => {
    t.presentation.listener(state({ cola: [item("audio", "s")] }));
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    expect(t.audio.paused).toBe(true);
    expect(t.audio.hasAttribute("src")).toBe(false);
    expect(visible()).toEqual(["imagen"]);
  });

  it("restarts the current video from its beginning on a settings-only state", () => {
    const previousOnes: Array<string | null> = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) previousOnes.push(record.oldValue);
    });
    observer.observe(t.video, { attributeFilter: ["src"], attributeOldValue: true });
    const play = vi.spyOn(t.video, "play");
    const cola = [item("video", "v")];

    t.presentation.listener(state({ cola }));
    t.presentation.listener(state({ cola, orientacion: "vertical_90" }));

    return Promise.resolve().then(() => {
      observer.disconnect();
      // Set, removed, set again: reloading the source is what starts a media element over.
      expect(previousOnes).toEqual([null, "https://medios.example/v", null]);
      expect(t.video.getAttribute("src")).toBe("https://medios.example/v");
      expect(play).toHaveBeenCalledTimes(2);
      expect(t.video.paused).toBe(false);
    });
  });

  it("gives a re-rendered image a fresh end timer", async () => {
    const cola = [item("imagen", "a")];
    t.presentation.listener(state({ cola }));
    await t.scheduler.advance(6_000);
    t.presentation.listener(state({ cola, mostrarBadgeVersion: true }));
    await t.scheduler.advance(9_999);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it("logs a refusal to play and keeps the item on screen", async () => {
    const rejection = new DOMException("play() failed", "NotAllowedError");
    vi.spyOn(t.video, "play").mockRejectedValue(rejection);
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    await t.scheduler.advance(0);
    expect(debugLines()).toEqual([["[debug] video.play() ERROR", rejection]]);
    expect(visible()).toEqual(["video"]);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("does nothing when the timer ends after the player is gone", async () => {
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    t.usePlayer(null);
    await t.scheduler.advance(10_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });

  it("writes a warning when the player's item end fails", async () => {
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = new Error("boom");
    t.player.itemTermino.mockRejectedValue(error);
    t.presentation.listener(state({ cola: [item("imagen", "a")] }));
    await t.scheduler.advance(10_000);
    expect(warning).toHaveBeenCalledWith("Falló itemTermino:", error);
  });
});

describe("exit animation", () => {
  const web = item("html", "h", { ruta: "https://example.com/pagina" });

  it("zooms an outgoing HTML item out over the transition time, then hides it", async () => {
    t.presentation.listener(state({ cola: [web] }));
    const render = t.presentation.renderizarItem(item("imagen", "a"), "zoom", 600);

    expect(t.html.hidden).toBe(false);
    expect([...t.html.classList]).toEqual(["transicion-saliendo", "transicion-zoom"]);
    expect(t.html.style.getPropertyValue("--transicion-ms")).toBe("600ms");
    expect(t.imagen.hidden).toBe(true);

    await t.scheduler.advance(599);
    expect(t.html.hidden).toBe(false);
    await t.scheduler.advance(1);
    await render;
    expect([...t.html.classList]).toEqual([]);
    expect(visible()).toEqual(["imagen"]);
  });

  it("animates the current HTML item when a settings-only state renders it anew", async () => {
    const cola = [web];
    t.presentation.listener(state({ cola, transicion: "slide", transicionMs: 400 }));
    expect(t.html.classList.length).toBe(0);
    t.presentation.listener(
      state({ cola, transicion: "slide", transicionMs: 400, orientacion: "vertical_90" }),
    );
    expect([...t.html.classList]).toEqual(["transicion-saliendo", "transicion-slide"]);
    await t.scheduler.advance(400);
    expect([...t.html.classList]).toEqual([]);
    expect(visible()).toEqual(["html"]);
    // The end timer starts when the item is shown again.
    await t.scheduler.advance(9_999);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.advance(1);
    expect(t.player.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["with the transition ninguna", web, "ninguna"],
    ["for an outgoing audio item", item("audio", "s"), "zoom"],
  ])("replaces the outgoing element at once %s", (_, outgoing, transicion) => {
    t.presentation.listener(state({ cola: [outgoing] }));
    void t.presentation.renderizarItem(item("imagen", "a"), transicion, 600);
    expect(visible()).toEqual(["imagen"]);
    expect(t.audio.classList.length + t.html.classList.length).toBe(0);
  });

  it("has nothing to animate after the loading text", () => {
    t.presentation.listener(state({ cola: [web], transicion: "zoom" }));
    t.presentation.listener(state({ fase: "descargando", transicion: "zoom" }));
    t.presentation.listener(state({ cola: [item("imagen", "a")], transicion: "zoom" }));
    expect(visible()).toEqual(["imagen"]);
  });
});
