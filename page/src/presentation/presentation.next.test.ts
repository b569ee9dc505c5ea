import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntradaMedia } from "../player/content-model";
import type { PlayerState } from "../player/player-machine";
import {
  DURACION_TRAS_FALLO_MS,
  ID_IMAGEN_SIGUIENTE,
  ID_VIDEO_SIGUIENTE,
  RETRASO_PRECARGA_MS,
} from "./presentation";
import {
  estado,
  item,
  montarPresentacion,
  porId,
  type MontajePresentacion,
} from "./testing/presentation-fixture";

// The entry that plays next is loaded ahead into a hidden twin of its element, which takes the
// fixed id at its turn; nothing of it shows before, and every item keeps its usual end.

let t: MontajePresentacion;

beforeEach(() => {
  t = montarPresentacion();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const video = () => porId<HTMLVideoElement>("video");
const imagen = () => porId<HTMLImageElement>("imagen");
const gemelo = (id: string) => document.getElementById(id);

const actual = item("video", "actual", { rutaLocal: "blob:actual" });
const siguienteVideo = item("video", "v2", { rutaLocal: "blob:v2" });
const siguienteImagen = item("imagen", "i2", { rutaLocal: "blob:i2", duracionSeg: 4 });

/** Shows `actual`, announces `siguiente` and lets its twin load. */
async function conSiguiente(siguiente: EntradaMedia | null): Promise<void> {
  t.presentacion.listener(estado({ cola: [actual] }));
  t.presentacion.prepararSiguiente(siguiente);
  await t.scheduler.avanzar(RETRASO_PRECARGA_MS);
}

/** The player's next state: the queue's entry `entrada` playing. */
function mostrar(entrada: EntradaMedia, ajustes: Partial<PlayerState> = {}): void {
  const cola = [actual, entrada];
  t.presentacion.listener(estado({ ...ajustes, fase: "descargando", cola, indice: 1 }));
  t.presentacion.listener(estado({ ...ajustes, cola, indice: 1 }));
}

describe("the next item made ready ahead", () => {
  it.each([
    ["video", siguienteVideo, ID_VIDEO_SIGUIENTE],
    ["image", siguienteImagen, ID_IMAGEN_SIGUIENTE],
  ])("shows nothing of a next %s before its turn", async (_tipo, siguiente, idGemelo) => {
    const video0 = video();
    const imagen0 = imagen();
    await conSiguiente(siguiente);

    expect(t.visibles()).toEqual(["video"]);
    expect(video()).toBe(video0);
    expect(imagen()).toBe(imagen0);
    expect(video().getAttribute("src")).toBe("blob:actual");
    expect(video().paused).toBe(false);
    expect(gemelo(idGemelo)?.getAttribute("src")).toBe(siguiente.rutaLocal);
    expect(gemelo(idGemelo)?.classList.contains("relevo")).toBe(true);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
  });

  it("plays the next video in the element that loaded it, watched like any video", async () => {
    await conSiguiente(siguienteVideo);
    const cargado = gemelo(ID_VIDEO_SIGUIENTE);
    const reproducir = vi.spyOn(HTMLMediaElement.prototype, "play");

    mostrar(siguienteVideo);
    expect(video()).toBe(cargado);
    expect(video().hidden).toBe(false);
    expect(video().getAttribute("src")).toBe("blob:v2");
    expect(reproducir.mock.contexts).toEqual([cargado]);
    expect(gemelo(ID_VIDEO_SIGUIENTE)).toBeNull();

    // A failure of the video that took over ends the item as it would any other.
    Object.defineProperty(video(), "error", { value: { code: 3 }, configurable: true });
    video().dispatchEvent(new Event("error"));
    await t.scheduler.avanzar(DURACION_TRAS_FALLO_MS);
    expect(t.reproductor.itemTermino.mock.calls).toEqual([["fallido"]]);
  });

  it("shows the next image from the element that decoded it, for its own duration", async () => {
    await conSiguiente(siguienteImagen);
    const decodificada = gemelo(ID_IMAGEN_SIGUIENTE);

    mostrar(siguienteImagen);
    expect(imagen()).toBe(decodificada);
    expect(t.visibles()).toEqual(["imagen"]);
    expect(imagen().getAttribute("src")).toBe("blob:i2");
    await t.scheduler.avanzar(3_999);
    expect(t.reproductor.itemTermino).not.toHaveBeenCalled();
    await t.scheduler.avanzar(1);
    expect(t.reproductor.itemTermino).toHaveBeenCalledOnce();
  });

  it.each([
    ["another entry was announced since", "otra"],
    ["the announcement was withdrawn", "retirada"],
    ["the twin failed to load", "fallo"],
    ["its turn came before it started loading", "pronto"],
  ])("loads the item into the element as usual when %s", async (_caso, como) => {
    const video0 = video();
    t.presentacion.listener(estado({ cola: [actual] }));
    t.presentacion.prepararSiguiente(siguienteVideo);
    if (como !== "pronto") await t.scheduler.avanzar(RETRASO_PRECARGA_MS);
    if (como === "otra") t.presentacion.prepararSiguiente(siguienteImagen);
    if (como === "retirada") t.presentacion.prepararSiguiente(null);
    if (como === "fallo") {
      const cargado = gemelo(ID_VIDEO_SIGUIENTE)!;
      Object.defineProperty(cargado, "error", { value: { code: 4 }, configurable: true });
      cargado.dispatchEvent(new Event("error"));
    }

    mostrar(siguienteVideo);
    expect(video()).toBe(video0);
    expect(video().getAttribute("src")).toBe("blob:v2");
    expect(t.visibles()).toEqual(["video"]);
    expect(gemelo(ID_VIDEO_SIGUIENTE)).toBeNull();
  });

  it("keeps the twin of the next item when the current one is rendered anew", async () => {
    await conSiguiente(siguienteImagen);
    const decodificada = gemelo(ID_IMAGEN_SIGUIENTE);
    const video0 = video();

    t.presentacion.listener(estado({ cola: [actual], orientacion: "vertical_90" }));
    expect(video()).toBe(video0);
    expect(gemelo(ID_IMAGEN_SIGUIENTE)).toBe(decodificada);
    mostrar(siguienteImagen);
    expect(imagen()).toBe(decodificada);
  });

  it("renders a twin taken while paused without playing it until the resume", async () => {
    await conSiguiente(siguienteVideo);
    t.presentacion.pausarReproduccion();
    mostrar(siguienteVideo);
    const cargado = video();
    expect(cargado.id).toBe("video");
    expect(cargado.paused).toBe(true);

    t.presentacion.reanudarReproduccion();
    expect(cargado.paused).toBe(false);
  });

  it("gives the twin the fit of the state, before and after it takes over", async () => {
    await conSiguiente(siguienteVideo);
    t.presentacion.listener(estado({ cola: [actual], modoAjuste: "estirar" }));
    expect(gemelo(ID_VIDEO_SIGUIENTE)?.style.getPropertyValue("object-fit")).toBe("fill");
    mostrar(siguienteVideo, { modoAjuste: "ajustar" });
    expect(video().style.getPropertyValue("object-fit")).toBe("contain");
  });

  it("drops the twins at the session's end", async () => {
    await conSiguiente(siguienteVideo);
    t.presentacion.detenerPresentacion();
    expect(gemelo(ID_VIDEO_SIGUIENTE)).toBeNull();
    expect(gemelo(ID_IMAGEN_SIGUIENTE)).toBeNull();
  });
});
