// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  crearDescargarArchivo,
  crearUrlLocal,
  revocarUrlLocal,
  type Fetch,
  type ProgresoDescarga,
} from "./download";

type Reporte = [recibidos: number, total: number | null, lenta: boolean];

function registrarProgreso(): { alProgresar: ProgresoDescarga; reportes: Reporte[] } {
  const reportes: Reporte[] = [];
  return { reportes, alProgresar: (r, t, l) => reportes.push([r, t, l]) };
}

/** Records how a promise settled, so a test can tell that it is still pending. */
function observar<T>(promesa: Promise<T>): { estado: () => "pendiente" | "cumplida" | "fallida" } {
  let estado: "pendiente" | "cumplida" | "fallida" = "pendiente";
  promesa.then(
    () => (estado = "cumplida"),
    () => (estado = "fallida"),
  );
  return { estado: () => estado };
}

/** Counts the abort listeners still attached to a signal. */
function vigilarOyentes(senal: AbortSignal): () => number {
  const activos = new Set<unknown>();
  const agregar = senal.addEventListener.bind(senal);
  const quitar = senal.removeEventListener.bind(senal);
  vi.spyOn(senal, "addEventListener").mockImplementation((tipo, oyente, opciones) => {
    if (tipo === "abort") activos.add(oyente);
    agregar(tipo, oyente, opciones);
  });
  vi.spyOn(senal, "removeEventListener").mockImplementation((tipo, oyente, opciones) => {
    if (tipo === "abort") activos.delete(oyente);
    quitar(tipo, oyente, opciones);
  });
  return () => activos.size;
}

/** A server stand-in whose body the test feeds chunk by chunk. */
function servidorFalso(opciones: { cabeceras?: Record<string, string>; sinRespuesta?: boolean }) {
  let control: ReadableStreamDefaultController<Uint8Array> | undefined;
  let cancelado = false;
  // Like a server whose client hung up, it ignores chunks sent after the body was cancelled.
  const cuerpo = new ReadableStream<Uint8Array>({
    start: (c) => void (control = c),
    cancel: () => void (cancelado = true),
  });
  const pedidos: { url: string; init: RequestInit }[] = [];
  const fetch: Fetch = (url, init) => {
    pedidos.push({ url, init });
    if (opciones.sinRespuesta) return new Promise<Response>(() => undefined);
    return Promise.resolve(new Response(cuerpo, { status: 200, headers: opciones.cabeceras }));
  };
  return {
    fetch,
    pedidos,
    enviar: (n: number) => {
      if (!cancelado) control?.enqueue(new Uint8Array(n).fill(7));
    },
    cancelado: () => cancelado,
    cerrar: () => control?.close(),
    fallar: (error: unknown) => control?.error(error),
    senalDelPedido: (): AbortSignal | null | undefined => pedidos[0]?.init.signal,
  };
}

const URL_S3 = "https://quorvia-produccion.s3.example/videos/a.mp4";

describe("descargarArchivo on a fake clock", () => {
  it("returns the chunks in order as one array, reporting each one with the announced total", async () => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({ cabeceras: { "content-length": "6" } });
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const resultado = descargar(URL_S3, undefined, undefined, alProgresar);
    await reloj.avanzar(0);
    servidor.enviar(1);
    await reloj.avanzar(100);
    servidor.enviar(2);
    await reloj.avanzar(100);
    servidor.enviar(3);
    servidor.cerrar();

    const bytes = await resultado;
    expect(Array.from(bytes)).toEqual([7, 7, 7, 7, 7, 7]);
    expect(reportes).toEqual([
      [1, 6, false],
      [3, 6, false],
      [6, 6, false],
    ]);
    expect(servidor.pedidos).toHaveLength(1);
    expect(servidor.pedidos[0]?.url).toBe(URL_S3);
    expect(servidor.pedidos[0]?.init).toMatchObject({ method: "GET", credentials: "omit" });
    expect(servidor.pedidos[0]?.init.headers).toBeUndefined();
    expect(reloj.pendientes).toBe(0);
  });

  it.each([
    ["absent", undefined, null],
    ["empty", "", null],
    ["not a number", "muchos", null],
    ["a number", "4096", 4096],
  ])("reads a content-length that is %s as total %s", async (_caso, cabecera, total) => {
    const reloj = new FakeScheduler();
    const cabeceras = cabecera === undefined ? undefined : { "content-length": cabecera };
    const servidor = servidorFalso({ cabeceras });
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const resultado = descargar(URL_S3, undefined, undefined, alProgresar);
    servidor.enviar(10);
    servidor.cerrar();

    await expect(resultado).resolves.toHaveLength(10);
    expect(reportes).toEqual([[10, total, false]]);
  });

  it.each([
    ["without content-length", {}, [0, 0, false]],
    ["with content-length", { "content-length": "25" }, [0, 25, false]],
  ])("reads a response without a body stream at once, %s", async (_caso, cabeceras, reporte) => {
    const reloj = new FakeScheduler();
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({
      scheduler: reloj,
      reloj: reloj.reloj,
      fetch: () => Promise.resolve(new Response(null, { status: 200, headers: cabeceras })),
    });

    await expect(descargar(URL_S3, undefined, undefined, alProgresar)).resolves.toHaveLength(0);
    expect(reportes).toEqual([reporte]);
    expect(reloj.pendientes).toBe(0);
  });

  it.each([
    ["before the headers", true],
    ["after the headers, before the first chunk", false],
  ])("aborts a request that stalls %s 15 s after it started", async (_caso, sinRespuesta) => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({ sinRespuesta });
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const resultado = descargar(URL_S3);
    const observado = observar(resultado);
    await reloj.avanzar(14_999);
    expect(observado.estado()).toBe("pendiente");
    expect(servidor.senalDelPedido()?.aborted).toBe(false);

    await reloj.avanzar(1);
    await expect(resultado).rejects.toMatchObject({ name: "AbortError" });
    expect(servidor.senalDelPedido()?.aborted).toBe(true);
    expect(reloj.pendientes).toBe(0);
  });

  it("re-arms the idle limit with every chunk and aborts 15 s after the last one", async () => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({});
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const observado = observar(descargar(URL_S3));
    await reloj.avanzar(10_000);
    servidor.enviar(1);
    await reloj.avanzar(10_000);
    servidor.enviar(1);
    await reloj.avanzar(14_999);
    expect(observado.estado()).toBe("pendiente");
    await reloj.avanzar(1);
    expect(observado.estado()).toBe("fallida");
    expect(reloj.pendientes).toBe(0);
  });

  it.each([
    ["the default 300 s", undefined, 300_000, 14_000],
    ["a given limit", 20_000, 20_000, 6_000],
  ])(
    "fails at %s overall although chunks keep arriving",
    async (_caso, limite, fallaEn, cadaMs) => {
      const reloj = new FakeScheduler();
      const servidor = servidorFalso({});
      const descargar = crearDescargarArchivo({
        scheduler: reloj,
        reloj: reloj.reloj,
        ...servidor,
      });
      const resultado = descargar(URL_S3, limite);
      const observado = observar(resultado);
      const pararGoteo = reloj.cada(cadaMs, () => servidor.enviar(1));

      await reloj.avanzar(fallaEn - 1);
      expect(observado.estado()).toBe("pendiente");
      await reloj.avanzar(1);
      await expect(resultado).rejects.toMatchObject({ name: "AbortError" });
      expect(servidor.senalDelPedido()?.aborted).toBe(true);
      expect(servidor.cancelado()).toBe(true);
      pararGoteo();
      expect(reloj.pendientes).toBe(0);
    },
  );

  it("reports a 10 KB/s link as slow from the first report at or after 3 s, never before", async () => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({ cabeceras: { "content-length": "10000000" } });
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const observado = observar(descargar(URL_S3, undefined, undefined, alProgresar));
    const pararGoteo = reloj.cada(700, () => servidor.enviar(7_168));
    await reloj.avanzar(7_000);
    pararGoteo();

    // Chunks at 0.7 s, 1.4 s, ... 7 s: the first at or after 3 s is the 5th (3.5 s).
    expect(reportes.map(([, , lenta]) => lenta)).toEqual([
      false,
      false,
      false,
      false,
      true,
      true,
      true,
      true,
      true,
      true,
    ]);
    expect(reportes[9]).toEqual([71_680, 10_000_000, true]);
    expect(observado.estado()).toBe("pendiente");
    servidor.cerrar();
    await reloj.avanzar(0);
    expect(observado.estado()).toBe("cumplida");
  });

  it("changes the slow flag only when a window of 3 s closes, keeping it in between", async () => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({});
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, ...servidor });

    const resultado = descargar(URL_S3, undefined, undefined, alProgresar);
    // One chunk a second: three slow ones (10 KB), then fast ones (30 KB).
    for (const kb of [10, 10, 10, 30, 30, 30, 30]) {
      await reloj.avanzar(1_000);
      servidor.enviar(kb * 1024);
    }
    servidor.cerrar();
    await resultado;

    expect(reportes.map(([, , lenta]) => lenta)).toEqual([
      false, // 1 s
      false, // 2 s
      true, // 3 s: the first window ran at 10 KB/s
      true, // 4 s: kept
      true, // 5 s: kept
      false, // 6 s: the second window ran at 30 KB/s
      false, // 7 s
    ]);
  });

  it.each([
    ["already aborted when called", true],
    ["aborted during the read", false],
  ])(
    "fails with the engine's abort failure when the caller's signal is %s",
    async (_caso, antes) => {
      const reloj = new FakeScheduler();
      const servidor = servidorFalso({});
      const descargar = crearDescargarArchivo({
        scheduler: reloj,
        reloj: reloj.reloj,
        ...servidor,
      });
      const llamador = new AbortController();
      const oyentes = vigilarOyentes(llamador.signal);
      if (antes) llamador.abort();

      const resultado = descargar(URL_S3, undefined, llamador.signal);
      const observado = observar(resultado);
      if (!antes) {
        servidor.enviar(1);
        await reloj.avanzar(100);
        expect(observado.estado()).toBe("pendiente");
        llamador.abort(new Error("motivo del llamador"));
      }

      await expect(resultado).rejects.toMatchObject({ name: "AbortError" });
      expect(servidor.senalDelPedido()?.aborted).toBe(true);
      // The half-read body is released, not left to the stream to notice the abort.
      expect(servidor.cancelado()).toBe(!antes);
      expect(oyentes()).toBe(0);
      expect(reloj.pendientes).toBe(0);
    },
  );

  it.each([
    ["a status outside 200 to 299", "status"],
    ["a network failure", "red"],
    ["a failure during the read", "lectura"],
    ["success", "exito"],
  ])("clears its timers and caller listener after %s", async (_caso, desenlace) => {
    const reloj = new FakeScheduler();
    const servidor = servidorFalso({});
    const errorDeRed = new TypeError("Failed to fetch");
    const fetch: Fetch = (url, init) => {
      if (desenlace === "status")
        return Promise.resolve(new Response("no", { status: 503, statusText: "Slow Down" }));
      if (desenlace === "red") return Promise.reject(errorDeRed);
      return servidor.fetch(url, init);
    };
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj, fetch });
    const llamador = new AbortController();
    const oyentes = vigilarOyentes(llamador.signal);

    const resultado = descargar(URL_S3, undefined, llamador.signal);
    expect(oyentes()).toBe(1);
    expect(reloj.pendientes).toBe(2);
    servidor.enviar(3);
    if (desenlace === "lectura") servidor.fallar(errorDeRed);
    else servidor.cerrar();

    if (desenlace === "status") {
      await expect(resultado).rejects.toThrow(`Descarga falló: 503 Slow Down (${URL_S3})`);
    } else if (desenlace === "exito") {
      await expect(resultado).resolves.toHaveLength(3);
    } else {
      // Network failures keep the engine's own error, with nothing added.
      await expect(resultado).rejects.toBe(errorDeRed);
    }
    expect(oyentes()).toBe(0);
    expect(reloj.pendientes).toBe(0);
    llamador.abort();
  });
});

/** The parts of node:http the loopback server needs; loaded by name so the page keeps DOM types. */
interface Respuesta {
  writeHead(status: number, cabeceras?: Record<string, string | number>): void;
  write(trozo: Uint8Array): boolean;
  end(): void;
  on(evento: "close", fn: () => void): void;
}
interface ServidorHttp {
  listen(puerto: number, host: string, listo: () => void): void;
  address(): { port: number };
  close(): void;
}
interface ModuloHttp {
  createServer(manejar: (pedido: { url?: string }, respuesta: Respuesta) => void): ServidorHttp;
}

describe("descargarArchivo over a loopback HTTP server", () => {
  let servidor: ServidorHttp;
  let origen = "";
  const cerradas: string[] = [];
  let pedidos = 0;

  const pausa = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  beforeAll(async () => {
    const nombre = "node:http";
    const http = (await import(/* @vite-ignore */ nombre)) as ModuloHttp;
    servidor = http.createServer((pedido, respuesta) => {
      pedidos += 1;
      const ruta = pedido.url ?? "";
      respuesta.on("close", () => cerradas.push(ruta));
      const trozo = new Uint8Array(1000).fill(1);
      if (ruta === "/con-tamano") {
        respuesta.writeHead(200, { "content-length": 3000 });
        void (async () => {
          for (let i = 0; i < 3; i += 1) {
            respuesta.write(trozo);
            await pausa(20);
          }
          respuesta.end();
        })();
      } else if (ruta === "/sin-tamano") {
        respuesta.writeHead(200);
        respuesta.write(trozo);
        void pausa(20).then(() => {
          respuesta.write(trozo);
          respuesta.end();
        });
      } else if (ruta === "/colgada") {
        respuesta.writeHead(200, { "content-length": 5000 });
        respuesta.write(trozo);
      } else {
        respuesta.writeHead(404);
        respuesta.end();
      }
    });
    await new Promise<void>((listo) => servidor.listen(0, "127.0.0.1", listo));
    origen = `http://127.0.0.1:${servidor.address().port}`;
  });

  afterAll(() => servidor.close());

  it.each([
    ["/con-tamano", 3000],
    ["/sin-tamano", null],
  ])("downloads %s streamed in chunks, total %s", async (ruta, total) => {
    const reloj = new FakeScheduler();
    const { alProgresar, reportes } = registrarProgreso();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj });

    const bytes = await descargar(origen + ruta, undefined, undefined, alProgresar);

    expect(bytes).toHaveLength(2000 + (total === null ? 0 : 1000));
    expect(bytes.every((b) => b === 1)).toBe(true);
    expect(reportes.length).toBeGreaterThan(1);
    expect(reportes.at(-1)).toEqual([bytes.length, total, false]);
    expect(reportes.every(([, t]) => t === total)).toBe(true);
    expect(reloj.pendientes).toBe(0);
  });

  it("fails a 404 with the status, its text and the address", async () => {
    const url = `${origen}/no-existe`;
    await expect(crearDescargarArchivo()(url)).rejects.toThrow(
      new Error(`Descarga falló: 404 Not Found (${url})`),
    );
  });

  it("ends the connection when the caller aborts during the read", async () => {
    const reloj = new FakeScheduler();
    const llamador = new AbortController();
    const descargar = crearDescargarArchivo({ scheduler: reloj, reloj: reloj.reloj });

    const resultado = descargar(`${origen}/colgada`, undefined, llamador.signal, () =>
      llamador.abort(),
    );

    await expect(resultado).rejects.toMatchObject({ name: "AbortError" });
    await vi.waitFor(() => expect(cerradas).toContain("/colgada"));
    expect(reloj.pendientes).toBe(0);
  });

  it("sends nothing when the caller's signal is already aborted", async () => {
    const antes = pedidos;
    const llamador = new AbortController();
    llamador.abort();

    await expect(
      crearDescargarArchivo()(`${origen}/con-tamano`, undefined, llamador.signal),
    ).rejects.toMatchObject({ name: "AbortError" });
    await pausa(50);
    expect(pedidos).toBe(antes);
  });
});

describe("crearUrlLocal", () => {
  interface ModuloBuffer {
    resolveObjectURL(url: string): Blob | undefined;
  }

  it("serves the bytes with the given MIME type until revoked", async () => {
    const nombre = "node:buffer";
    const { resolveObjectURL } = (await import(/* @vite-ignore */ nombre)) as ModuloBuffer;

    const url = crearUrlLocal(new Uint8Array([1, 2, 3]), "video/mp4");

    expect(url.startsWith("blob:")).toBe(true);
    const blob = resolveObjectURL(url);
    expect(blob?.type).toBe("video/mp4");
    expect(Array.from(new Uint8Array((await blob?.arrayBuffer()) ?? new ArrayBuffer(0)))).toEqual([
      1, 2, 3,
    ]);
    revocarUrlLocal(url);
    expect(resolveObjectURL(url)).toBeUndefined();
  });
});
