import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { arrancarPagina } from "./startup";
import type { HostIpc } from "./host-ipc";
import { NativePlatform } from "./native-platform";
import type { PlayerState } from "./player/player-machine";
import type { BackendFetch } from "./session/backend-fetch";
import { cargarPagina } from "./testing/page-document";
import { FakeScheduler, vaciarMicrotareas } from "./testing/fake-scheduler";

// The whole page with its player, presentation and media element listeners, over a backend and
// a host of fakes: what an unattended screen does with video and audio items that cannot play.

const NO_PERMITIDO = new DOMException("The request is not allowed", "NotAllowedError");

const medio = (id: string, tipo: string, duracionSeg?: number) => ({
  mulUuid: id,
  nombre: id,
  tipo,
  path: "medios",
  key: id,
  ...(duracionSeg === undefined ? {} : { duracionSeg }),
});

/** A backend that accepts the stored token and assigns `items`; it records every request. */
function backendCon(items: unknown[]) {
  const pedidos: string[] = [];
  const backendFetch: BackendFetch = async (path, init) => {
    pedidos.push(`${init.method} ${path}`);
    const data = path === "/devices/me/content" ? { version: 1, items } : {};
    return {
      status: 200,
      json: async () => ({ data: path === "/devices/me/commands" ? [] : data }),
    };
  };
  return { backendFetch, pedidos };
}

function hostConToken(): NativePlatform {
  const ipc: HostIpc = {
    invoke: async (nombre, args = {}) => {
      const { key } = args as { key?: string };
      if (nombre === "leer_secreto" && key === "sesion-dsp-token") return btoa("bueno");
      return nombre === "es_modern_standby_only" ? false : null;
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  };
  return new NativePlatform(ipc);
}

async function montar(items: unknown[]) {
  cargarPagina();
  const scheduler = new FakeScheduler();
  const backend = backendCon(items);
  const pagina = arrancarPagina({
    documento: document,
    ventana: window,
    backendFetch: backend.backendFetch,
    plataforma: hostConToken(),
    descargarArchivo: async () => new Uint8Array(0),
    crearUrlLocal: () => "blob:prueba",
    crearScheduler: () => scheduler,
    reloj: scheduler.reloj,
    piezas: {
      abrirTiempoReal: () => ({ emitirPlayback: () => undefined, cerrar: () => undefined }),
    },
  });
  const inicio = scheduler.reloj();
  /** "<ms since start> <id>" of every entry that started playing. */
  const mostrados: string[] = [];
  await vi.waitFor(() => expect(pagina.sesion.reproductorActual).not.toBeNull());
  const alCambiar = (estado: PlayerState) => {
    if (estado.fase === "reproduciendo") {
      mostrados.push(`${scheduler.reloj() - inicio} ${estado.cola[estado.indice]?.id}`);
    }
  };
  pagina.sesion.reproductorActual!.onStateChanged(alCambiar);
  await scheduler.avanzar(0);
  // The first entry may have started before the subscription.
  if (mostrados.length === 0) alCambiar(pagina.sesion.reproductorActual!.getState());
  return {
    scheduler,
    mostrados,
    /** Proof-of-play reports sent so far. */
    reportes: () => backend.pedidos.filter((p) => p === "POST /devices/me/reproducciones"),
    /** Moves the fake clock to `ms` after the start. */
    hasta: (ms: number) => scheduler.avanzar(inicio + ms - scheduler.reloj()),
  };
}

const elemento = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

function fallarConError(medio: HTMLMediaElement): { code: number } {
  const error = { code: 4 };
  Object.defineProperty(medio, "error", { value: error, configurable: true });
  medio.dispatchEvent(new Event("error"));
  return error;
}

let consolaError: ReturnType<typeof vi.spyOn>;
let consolaLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  consolaError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  consolaLog = vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a video or audio item that cannot play", () => {
  test.each([
    {
      caso: "a refused video ends 5 s after it started",
      item: medio("a", "video"),
      rechazo: true,
      finMs: 5_000,
      linea: () => ["error", "[debug] video.play() ERROR", NO_PERMITIDO],
    },
    {
      caso: "a refused audio with duracionSeg 8 ends after 8 s",
      item: medio("a", "audio", 8),
      rechazo: true,
      finMs: 8_000,
      linea: () => ["error", "[debug] audio.play() ERROR", NO_PERMITIDO],
    },
    {
      caso: "an audio whose element fails at 2 s ends 5 s after it started",
      item: medio("a", "audio"),
      errorEnMs: 2_000,
      finMs: 5_000,
      linea: (error: unknown) => ["log", "[debug] <audio> ERROR", error, "blob:prueba"],
    },
    {
      caso: "a video whose element fails at 7 s ends at once",
      item: medio("a", "video"),
      errorEnMs: 7_000,
      finMs: 7_000,
      linea: (error: unknown) => ["log", "[debug] <video> ERROR", error, "blob:prueba"],
    },
    {
      caso: "a video that never makes progress ends when it has stalled for 15 s",
      item: medio("a", "video"),
      finMs: 15_000,
    },
  ])("$caso, without proof of play", async ({ item, rechazo, errorEnMs, finMs, linea }) => {
    const jugar = vi.spyOn(HTMLMediaElement.prototype, "play");
    if (rechazo === true) jugar.mockRejectedValue(NO_PERMITIDO);
    else jugar.mockResolvedValue(undefined);
    const t = await montar([item, medio("b", "imagen", 3)]);
    expect(t.mostrados).toEqual(["0 a"]);

    let error: unknown;
    if (errorEnMs !== undefined) {
      await t.hasta(errorEnMs);
      error = fallarConError(elemento(item.tipo));
    }
    await t.hasta(finMs - 1);
    expect(t.mostrados).toEqual(["0 a"]);
    await t.hasta(finMs);
    expect(t.mostrados).toEqual(["0 a", `${finMs} b`]);
    expect(t.reportes()).toEqual([]);
    const lineas = [
      ...consolaError.mock.calls.map((argumentos) => ["error", ...argumentos]),
      ...consolaLog.mock.calls.map((argumentos) => ["log", ...argumentos]),
    ].filter(([, texto]) => typeof texto === "string" && /^\[debug\] (<|\w+\.play)/.test(texto));
    expect(lineas).toEqual(linea === undefined ? [] : [linea(error)]);
  });

  test("a queue whose every item fails keeps its pace and reports nothing", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NO_PERMITIDO);
    const t = await montar([medio("a", "video"), medio("b", "audio"), medio("c", "video", 7)]);
    await t.hasta(34_000);
    expect(t.mostrados).toEqual([
      "0 a",
      "5000 b",
      "10000 c",
      "17000 a",
      "22000 b",
      "27000 c",
      "34000 a",
    ]);
    expect(t.reportes()).toEqual([]);
  });

  test("a video that plays to its end is reported as before", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const t = await montar([medio("a", "video"), medio("b", "imagen", 3)]);
    const video = elemento<HTMLVideoElement>("video");
    for (let s = 1; s <= 4; s += 1) {
      await t.hasta(s * 1_000);
      video.currentTime = s;
      video.dispatchEvent(new Event("timeupdate"));
    }
    video.dispatchEvent(new Event("ended"));
    await t.hasta(4_000);
    expect(t.mostrados).toEqual(["0 a", "4000 b"]);
    expect(t.reportes()).toHaveLength(1);
  });

  test("each clip after the first plays in the element that loaded it ahead, and its end moves on", async () => {
    const reproducir = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const t = await montar([medio("a", "video"), medio("b", "video")]);
    const primero = elemento<HTMLVideoElement>("video");
    await t.hasta(1_000);
    const segundo = elemento<HTMLVideoElement>("video-siguiente");
    expect(segundo.getAttribute("src")).toBe("blob:prueba");

    primero.dispatchEvent(new Event("ended"));
    await t.hasta(1_000);
    expect(elemento("video")).toBe(segundo);
    expect(reproducir.mock.contexts.at(-1)).toBe(segundo);
    await t.hasta(2_000);
    segundo.dispatchEvent(new Event("ended"));
    await t.hasta(2_000);
    expect(t.mostrados).toEqual(["0 a", "1000 b", "2000 a"]);
    expect(t.reportes()).toHaveLength(2);
  });
});
