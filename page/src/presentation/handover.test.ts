import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  cargaDeImagen,
  cargaDeVideo,
  CLASE_RELEVO,
  Relevo,
  type CargaAnticipada,
} from "./handover";

const RETRASO_MS = 300;

let scheduler: FakeScheduler;

beforeEach(() => {
  document.body.innerHTML =
    '<section id="pantalla"><video id="video" muted hidden style="object-fit: cover"></video></section>';
  scheduler = new FakeScheduler();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const porId = (id: string) => document.getElementById(id);

/** A loader that records what it is asked; `fallar(i)` reports the i-th load as failed. */
function cargaFalsa() {
  const cargas: Array<{ elemento: HTMLVideoElement; url: string; alFallar: () => void }> = [];
  const vaciados: HTMLVideoElement[] = [];
  const carga: CargaAnticipada<HTMLVideoElement> = {
    cargar: (elemento, url, _senal, alFallar) => cargas.push({ elemento, url, alFallar }),
    vaciar: (elemento) => vaciados.push(elemento),
  };
  return { carga, cargas, vaciados, fallar: (i: number) => cargas[i]?.alFallar() };
}

function montar(carga: CargaAnticipada<HTMLVideoElement> = cargaFalsa().carga) {
  const original = porId("video") as HTMLVideoElement;
  const relevo = new Relevo(original, "video-siguiente", carga, (tarea) =>
    scheduler.despues(RETRASO_MS, tarea),
  );
  return { relevo, original };
}

describe("Relevo", () => {
  it("makes an unseen twin beside the element, as declared and styled, and loads it a moment later", async () => {
    const { carga, cargas } = cargaFalsa();
    const { relevo, original } = montar(carga);

    relevo.preparar("blob:siguiente");
    const gemelo = porId("video-siguiente") as HTMLVideoElement;
    expect(original.nextElementSibling).toBe(gemelo);
    expect(gemelo.classList.contains(CLASE_RELEVO)).toBe(true);
    expect(gemelo.hasAttribute("muted")).toBe(true);
    expect(gemelo.hidden).toBe(false);
    expect(gemelo.style.getPropertyValue("object-fit")).toBe("cover");
    expect(gemelo.hasAttribute("src")).toBe(false);
    expect(relevo.elementos).toEqual([original, gemelo]);

    await scheduler.avanzar(RETRASO_MS - 1);
    expect(cargas).toEqual([]);
    await scheduler.avanzar(1);
    expect(cargas.map((c) => [c.elemento, c.url])).toEqual([[gemelo, "blob:siguiente"]]);
    // What is shown is untouched.
    expect(relevo.elemento).toBe(original);
    expect(porId("video")).toBe(original);
  });

  it("puts a loading twin under the fixed id in the element's place, and empties the element later", async () => {
    const { carga, vaciados } = cargaFalsa();
    const { relevo, original } = montar(carga);
    relevo.preparar("blob:siguiente");
    await scheduler.avanzar(RETRASO_MS);
    const gemelo = porId("video-siguiente");

    expect(relevo.tomar("blob:siguiente")).toBe(true);
    expect(porId("video")).toBe(gemelo);
    expect(relevo.elemento).toBe(gemelo);
    expect(porId("video-siguiente")).toBeNull();
    expect(gemelo?.hidden).toBe(true);
    expect(gemelo?.classList.contains(CLASE_RELEVO)).toBe(false);
    expect(original.isConnected).toBe(false);
    expect(porId("pantalla")?.children).toHaveLength(1);
    expect(vaciados).toEqual([]);
    await scheduler.avanzar(RETRASO_MS);
    expect(vaciados).toEqual([original]);
  });

  it.each([
    ["no twin was made", null, "blob:a", false, 0, false],
    ["the twin is for another address, which keeps it", "blob:b", "blob:a", true, 0, true],
    ["its load has not started, which drops it", "blob:a", "blob:a", false, 0, false],
    ["its load failed, which drops it", "blob:a", "blob:a", true, 1, false],
  ] as const)(
    "leaves the element as it is when %s",
    async (_caso, preparada, pedida, cargada, fallos, sigue) => {
      const falsa = cargaFalsa();
      const { relevo, original } = montar(falsa.carga);
      relevo.preparar(preparada);
      if (cargada) await scheduler.avanzar(RETRASO_MS);
      if (fallos > 0) falsa.fallar(0);

      expect(relevo.tomar(pedida)).toBe(false);
      expect(porId("video")).toBe(original);
      expect(porId("video-siguiente") !== null).toBe(sigue);
      if (!sigue && preparada !== null) expect(falsa.vaciados).toHaveLength(1);
      // A dropped twin's load never starts afterwards.
      await scheduler.avanzar(RETRASO_MS);
      expect(falsa.cargas).toHaveLength(cargada ? 1 : 0);
    },
  );

  it("replaces the twin for a new address, and keeps it for the same one", async () => {
    const falsa = cargaFalsa();
    const { relevo } = montar(falsa.carga);
    relevo.preparar("blob:a");
    await scheduler.avanzar(RETRASO_MS);
    const primero = porId("video-siguiente");

    relevo.preparar("blob:a");
    expect(porId("video-siguiente")).toBe(primero);
    relevo.preparar("blob:b");
    const segundo = porId("video-siguiente");
    expect(segundo).not.toBe(primero);
    expect(primero?.isConnected).toBe(false);
    expect(falsa.vaciados).toEqual([primero]);
    await scheduler.avanzar(RETRASO_MS);
    expect(falsa.cargas.map((c) => c.url)).toEqual(["blob:a", "blob:b"]);

    // The failure of a replaced load does not count against the new one.
    falsa.fallar(0);
    expect(relevo.tomar("blob:b")).toBe(true);
    expect(porId("video")).toBe(segundo);
  });

  it("drops the twin for null, before or after its load started", async () => {
    const falsa = cargaFalsa();
    const { relevo } = montar(falsa.carga);
    relevo.preparar("blob:a");
    relevo.preparar(null);
    relevo.preparar("blob:b");
    await scheduler.avanzar(RETRASO_MS);
    const gemelo = porId("video-siguiente");
    relevo.preparar(null);

    expect(porId("video-siguiente")).toBeNull();
    expect(falsa.cargas.map((c) => c.url)).toEqual(["blob:b"]);
    expect(falsa.vaciados).toHaveLength(2);
    expect(falsa.vaciados[1]).toBe(gemelo);
    expect(relevo.tomar("blob:b")).toBe(false);
  });

  it("lets a twin that failed be made again for the same address", async () => {
    const falsa = cargaFalsa();
    const { relevo } = montar(falsa.carga);
    relevo.preparar("blob:a");
    await scheduler.avanzar(RETRASO_MS);
    falsa.fallar(0);

    relevo.preparar("blob:a");
    await scheduler.avanzar(RETRASO_MS);
    expect(falsa.cargas.map((c) => c.url)).toEqual(["blob:a", "blob:a"]);
    expect(relevo.tomar("blob:a")).toBe(true);
  });
});

describe("the loaders", () => {
  function errorDe(medio: HTMLMediaElement, error: { code: number } | null) {
    Object.defineProperty(medio, "error", { value: error, configurable: true });
    medio.dispatchEvent(new Event("error"));
  }

  it.each([
    ["an error of its source", { code: 4 }, false],
    ["an error event left over from an earlier source", null, true],
  ])("a video is loaded muted and in full, and %s decides", async (_caso, error, tomado) => {
    const { relevo } = montar(cargaDeVideo);
    relevo.preparar("blob:video");
    await scheduler.avanzar(RETRASO_MS);
    const gemelo = porId("video-siguiente") as HTMLVideoElement;
    expect([gemelo.muted, gemelo.preload, gemelo.getAttribute("src")]).toEqual([
      true,
      "auto",
      "blob:video",
    ]);

    errorDe(gemelo, error);
    expect(relevo.tomar("blob:video")).toBe(tomado);
  });

  it("an emptied video is paused and has no source", () => {
    const video = porId("video") as HTMLVideoElement;
    video.src = "blob:video";
    const pausa = vi.spyOn(video, "pause");
    cargaDeVideo.vaciar(video);
    expect(pausa).toHaveBeenCalled();
    expect(video.hasAttribute("src")).toBe(false);
  });

  it.each([
    ["decodes", "bien", true],
    ["cannot be decoded", "decodificacion", false],
    ["fails to load", "error", false],
  ])("an image is decoded ahead, and is taken only when it %s", async (_caso, como, tomada) => {
    document.body.innerHTML = '<section><img id="imagen" alt="" hidden /></section>';
    const decodificar = vi
      .spyOn(HTMLImageElement.prototype, "decode")
      .mockImplementation(() =>
        como === "decodificacion"
          ? Promise.reject(new DOMException("bad image", "EncodingError"))
          : Promise.resolve(),
      );
    const imagen = porId("imagen") as HTMLImageElement;
    const relevo = new Relevo(imagen, "imagen-siguiente", cargaDeImagen, (tarea) =>
      scheduler.despues(RETRASO_MS, tarea),
    );
    relevo.preparar("blob:imagen");
    await scheduler.avanzar(RETRASO_MS);
    const gemelo = porId("imagen-siguiente") as HTMLImageElement;
    expect(gemelo.getAttribute("src")).toBe("blob:imagen");
    expect(decodificar.mock.contexts).toEqual([gemelo]);
    if (como === "error") gemelo.dispatchEvent(new Event("error"));

    expect(relevo.tomar("blob:imagen")).toBe(tomada);
    expect(porId("imagen") === gemelo).toBe(tomada);
  });
});
