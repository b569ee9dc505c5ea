import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FaseReproductor } from "../player/player-machine";
import { TEXTO_CARGANDO } from "./presentation";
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

const visibles = () => t.visibles();
const lineasDebug = () => t.lineasDebug();

describe("presentation listener", () => {
  it.each<[FaseReproductor, string]>([
    ["pidiendo_contenido", TEXTO_CARGANDO],
    ["descargando", TEXTO_CARGANDO],
  ])("in %s shows the loading text with the spinner", (fase, texto) => {
    t.presentacion.listener(estado({ fase }));
    expect(t.mensaje.textContent).toBe(texto);
    expect(visibles()).toEqual(["spinner", "mensaje"]);
  });

  it("shows the attempt of a failed download, without the spinner", () => {
    t.presentacion.listener(estado({ fase: "descargando" }));
    t.presentacion.listener(estado({ fase: "error_descarga", intentosDescarga: 2 }));
    expect(t.mensaje.textContent).toBe("Error descargando el contenido (intento 2).");
    expect(visibles()).toEqual(["mensaje"]);
  });

  it("shows the no-content panel, without the spinner", () => {
    t.presentacion.listener(estado({ fase: "descargando" }));
    t.presentacion.listener(estado({ fase: "sin_contenido" }));
    expect(visibles()).toEqual(["mensaje"]);
    const [titulo, parrafo, pasos, ...resto] = [...t.mensaje.children];
    expect(resto).toEqual([]);
    expect(titulo?.localName).toBe("h2");
    expect(titulo?.textContent).toBe("Televisor vinculado");
    expect(parrafo?.localName).toBe("p");
    expect(parrafo?.textContent).toBe("Aún no tiene contenido asignado.");
    expect(pasos?.localName).toBe("ul");
    expect(pasos?.className).toBe("pasos");
    expect([...(pasos?.children ?? [])].map((paso) => [paso.localName, paso.textContent])).toEqual([
      ["li", "1. Ingresa al panel de Quorvia"],
      ["li", "2. Abre el módulo Dispositivos"],
      ["li", "3. Asigna una lista de reproducción o multimedia a esta pantalla"],
    ]);
  });

  it("leaves the screen as it is when the player stops", () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.listener(estado({ fase: "detenido", cola: [item("video", "v")] }));
    expect(visibles()).toEqual(["video"]);
    expect(t.video.paused).toBe(false);
  });

  it("renders the entry at the current index and hides the spinner", () => {
    t.presentacion.listener(estado({ fase: "descargando" }));
    t.presentacion.listener(
      estado({ cola: [item("imagen", "a"), item("imagen", "b")], indice: 1 }),
    );
    expect(visibles()).toEqual(["imagen"]);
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
  ])("orientation %s gives the class %s, replacing the previous one", (orientacion, clase) => {
    t.presentacion.aplicarAjustesPantalla(estado({ orientacion: "vertical_270" }));
    t.presentacion.listener(estado({ fase: "descargando", orientacion }));
    expect([...t.pantalla.classList]).toEqual(clase === null ? [] : [clase]);
  });

  it.each([
    ["llenar", "cover"],
    ["ajustar", "contain"],
    ["estirar", "fill"],
    ["mosaico", "contain"],
  ])("fit mode %s fits images and videos as %s", (modoAjuste, ajuste) => {
    t.presentacion.listener(estado({ fase: "descargando", modoAjuste }));
    expect(t.video.style.getPropertyValue("object-fit")).toBe(ajuste);
    expect(t.imagen.style.getPropertyValue("object-fit")).toBe(ajuste);
  });

  it.each<FaseReproductor>(["pidiendo_contenido", "sin_contenido", "error_descarga", "detenido"])(
    "the version badge follows the state in %s",
    (fase) => {
      t.presentacion.listener(estado({ fase, mostrarBadgeVersion: true }));
      expect(t.badge.hidden).toBe(false);
      expect(t.badge.textContent).toBe("v0.2.0");
      t.presentacion.listener(estado({ fase, mostrarBadgeVersion: false }));
      expect(t.badge.hidden).toBe(true);
    },
  );
});

describe("messages", () => {
  it("sets the text as text, never as markup", () => {
    t.presentacion.mostrarMensaje('<img src="x" onerror="alert(1)">Hola');
    expect(t.mensaje.textContent).toBe('<img src="x" onerror="alert(1)">Hola');
    expect(t.mensaje.children).toHaveLength(0);
  });

  it("stands alone over a playing video, which keeps playing to its end", () => {
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    t.presentacion.mostrarMensaje("Reunión a las 10");
    expect(visibles()).toEqual(["mensaje"]);
    expect(t.video.paused).toBe(false);
  });

  it.each([
    ["a web page", item("url", "w", { ruta: "https://example.com/" })],
    ["an audio item", item("audio", "s")],
  ])("hides the frame and the scene but not the sound of %s", (_, entrada) => {
    t.presentacion.listener(estado({ cola: [entrada] }));
    t.presentacion.mostrarMensaje("Aviso");
    expect(t.html.hidden).toBe(true);
    expect(t.escenario.hidden).toBe(true);
    expect(t.audio.paused).toBe(entrada.tipo !== "audio");
  });

  it("replaces the no-content panel and hides a scene page", () => {
    t.presentacion.listener(
      estado({ cola: [{ tipo: "escenario_pagina", id: "p", orden: 0, widgets: [] }] }),
    );
    t.presentacion.mostrarSinContenido();
    expect(visibles()).toEqual(["mensaje"]);
    t.presentacion.mostrarMensaje("Hola");
    expect(t.mensaje.textContent).toBe("Hola");
  });
});

describe("single items", () => {
  it.each([
    ["without a duration", undefined, 10_000],
    ["with duracionSeg 0", 0, 10_000],
    ["with duracionSeg 7", 7, 7_000],
  ])("an image %s lasts %s ms", async (_, duracionSeg, ms) => {
    const entrada = item("imagen", "a", duracionSeg === undefined ? {} : { duracionSeg });
    t.presentacion.listener(estado({ cola: [entrada] }));
    await t.scheduler.avanzar(ms - 1);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it.each(["html", "url"])(
    "a %s item shows the frame and ends after its duration",
    async (tipo) => {
      t.presentacion.listener(estado({ cola: [item(tipo, "h", { duracionSeg: 5 })] }));
      expect(visibles()).toEqual(["html"]);
      expect(t.html.getAttribute("src")).toBe("https://medios.example/h");
      await t.scheduler.avanzar(5_000);
      expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
    },
  );

  it.each([
    ["video", "video"],
    ["audio", "audio"],
  ] as const)("a %s item plays, and no timer ends it while it plays", async (tipo, id) => {
    t.presentacion.listener(estado({ cola: [item(tipo, "m", { duracionSeg: 5 })] }));
    const medio = t[id];
    expect(visibles()).toEqual([id]);
    expect(medio.getAttribute("src")).toBe("https://medios.example/m");
    expect(medio.paused).toBe(false);
    await reproducir(t.scheduler, medio, 3_600_000, 10_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    expect(t.video.muted).toBe(true);
  });

  it("prefers the local address to the remote one", () => {
    t.presentacion.listener(estado({ cola: [item("imagen", "a", { rutaLocal: "blob:local/a" })] }));
    expect(t.imagen.getAttribute("src")).toBe("blob:local/a");
  });

  it("stops the previous media: source removed and paused", () => {
    t.presentacion.listener(estado({ cola: [item("audio", "s")] }));
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    expect(t.audio.paused).toBe(true);
    expect(t.audio.hasAttribute("src")).toBe(false);
    expect(visibles()).toEqual(["imagen"]);
  });

  it("restarts the current video from its beginning on a settings-only state", () => {
    const anteriores: Array<string | null> = [];
    const observador = new MutationObserver((registros) => {
      for (const registro of registros) anteriores.push(registro.oldValue);
    });
    observador.observe(t.video, { attributeFilter: ["src"], attributeOldValue: true });
    const jugar = vi.spyOn(t.video, "play");
    const cola = [item("video", "v")];

    t.presentacion.listener(estado({ cola }));
    t.presentacion.listener(estado({ cola, orientacion: "vertical_90" }));

    return Promise.resolve().then(() => {
      observador.disconnect();
      // Set, removed, set again: reloading the source is what starts a media element over.
      expect(anteriores).toEqual([null, "https://medios.example/v", null]);
      expect(t.video.getAttribute("src")).toBe("https://medios.example/v");
      expect(jugar).toHaveBeenCalledTimes(2);
      expect(t.video.paused).toBe(false);
    });
  });

  it("gives a re-rendered image a fresh end timer", async () => {
    const cola = [item("imagen", "a")];
    t.presentacion.listener(estado({ cola }));
    await t.scheduler.avanzar(6_000);
    t.presentacion.listener(estado({ cola, mostrarBadgeVersion: true }));
    await t.scheduler.avanzar(9_999);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it("logs a refusal to play and keeps the item on screen", async () => {
    const rechazo = new DOMException("play() failed", "NotAllowedError");
    vi.spyOn(t.video, "play").mockRejectedValue(rechazo);
    t.presentacion.listener(estado({ cola: [item("video", "v")] }));
    await t.scheduler.avanzar(0);
    expect(lineasDebug()).toEqual([["[debug] video.play() ERROR", rechazo]]);
    expect(visibles()).toEqual(["video"]);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("does nothing when the timer ends after the player is gone", async () => {
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    t.usarReproductor(null);
    await t.scheduler.avanzar(10_000);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("writes a warning when the player's item end fails", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = new Error("boom");
    t.reproductor.itemTermino.mockRejectedValue(error);
    t.presentacion.listener(estado({ cola: [item("imagen", "a")] }));
    await t.scheduler.avanzar(10_000);
    expect(aviso).toHaveBeenCalledWith("Falló itemTermino:", error);
  });
});

describe("exit animation", () => {
  const web = item("html", "h", { ruta: "https://example.com/pagina" });

  it("zooms an outgoing HTML item out over the transition time, then hides it", async () => {
    t.presentacion.listener(estado({ cola: [web] }));
    const render = t.presentacion.renderizarItem(item("imagen", "a"), "zoom", 600);

    expect(t.html.hidden).toBe(false);
    expect([...t.html.classList]).toEqual(["transicion-saliendo", "transicion-zoom"]);
    expect(t.html.style.getPropertyValue("--transicion-ms")).toBe("600ms");
    expect(t.imagen.hidden).toBe(true);

    await t.scheduler.avanzar(599);
    expect(t.html.hidden).toBe(false);
    await t.scheduler.avanzar(1);
    await render;
    expect([...t.html.classList]).toEqual([]);
    expect(visibles()).toEqual(["imagen"]);
  });

  it("animates the current HTML item when a settings-only state renders it anew", async () => {
    const cola = [web];
    t.presentacion.listener(estado({ cola, transicion: "slide", transicionMs: 400 }));
    expect(t.html.classList.length).toBe(0);
    t.presentacion.listener(
      estado({ cola, transicion: "slide", transicionMs: 400, orientacion: "vertical_90" }),
    );
    expect([...t.html.classList]).toEqual(["transicion-saliendo", "transicion-slide"]);
    await t.scheduler.avanzar(400);
    expect([...t.html.classList]).toEqual([]);
    expect(visibles()).toEqual(["html"]);
    // The end timer starts when the item is shown again.
    await t.scheduler.avanzar(9_999);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["with the transition ninguna", web, "ninguna"],
    ["for an outgoing audio item", item("audio", "s"), "zoom"],
  ])("replaces the outgoing element at once %s", (_, saliente, transicion) => {
    t.presentacion.listener(estado({ cola: [saliente] }));
    void t.presentacion.renderizarItem(item("imagen", "a"), transicion, 600);
    expect(visibles()).toEqual(["imagen"]);
    expect(t.audio.classList.length + t.html.classList.length).toBe(0);
  });

  it("has nothing to animate after the loading text", () => {
    t.presentacion.listener(estado({ cola: [web], transicion: "zoom" }));
    t.presentacion.listener(estado({ fase: "descargando", transicion: "zoom" }));
    t.presentacion.listener(estado({ cola: [item("imagen", "a")], transicion: "zoom" }));
    expect(visibles()).toEqual(["imagen"]);
  });
});
