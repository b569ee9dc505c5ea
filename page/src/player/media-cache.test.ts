import { describe, expect, it, vi } from "vitest";
import { vaciarMicrotareas } from "../testing/fake-scheduler";
import {
  archivosDeEntrada,
  type EntradaMedia,
  type EntradaPagina,
  type QueueItem,
} from "./content-model";
import type { Bytes, DescargarArchivo, ProgresoDescarga } from "./download";
import { MediaCache, type AlmacenDeContenido, type ResultadoArchivo } from "./media-cache";

const S3 = "https://quorvia-produccion.s3.example";

function media(id: string, opciones: { tipo?: string; respaldo?: boolean } = {}): EntradaMedia {
  const entrada: EntradaMedia = {
    id,
    nombre: `Archivo ${id}`,
    tipo: opciones.tipo ?? "video",
    ruta: `https://otro-bucket.s3.example/medios/${id}`,
    bucket: "otro-bucket",
    path: "medios",
    key: id,
  };
  if (opciones.respaldo) entrada.rutaRespaldo = `${S3}/medios/${id}`;
  return entrada;
}

function pagina(orden: number, mediaIds: string[]): EntradaPagina {
  return {
    tipo: "escenario_pagina",
    id: `pagina-${orden}`,
    orden,
    widgets: [
      { tipo: "texto", texto: "Bienvenidos" },
      ...mediaIds.map((mediaId) => ({ tipo: "imagen", mediaId, ruta: `${S3}/p/${mediaId}` })),
    ],
  };
}

function archivo(entrada: QueueItem, i = 0) {
  const encontrado = archivosDeEntrada(entrada)[i];
  if (!encontrado) throw new Error(`the entry has no file ${i}`);
  return encontrado;
}

const bytes = (...valores: number[]): Bytes => new Uint8Array(valores);

interface Llamada {
  url: string;
  limite: number | undefined;
  senal: AbortSignal | undefined;
  alProgresar: ProgresoDescarga | undefined;
  resolver: (bytes: Bytes) => void;
  fallar: (error: unknown) => void;
}

/** A downloader whose calls the test settles; like the real one, it fails when its signal aborts. */
function descargadorFalso() {
  const llamadas: Llamada[] = [];
  const descargarArchivo: DescargarArchivo = (url, limite, senal, alProgresar) =>
    new Promise<Bytes>((resolver, fallar) => {
      llamadas.push({ url, limite, senal, alProgresar, resolver, fallar });
      const abortar = () => fallar(new DOMException("This operation was aborted", "AbortError"));
      if (senal?.aborted) abortar();
      senal?.addEventListener("abort", abortar);
    });
  const llamada = (i: number): Llamada => {
    const encontrada = llamadas[i];
    if (!encontrada) throw new Error(`no download ${i}; there were ${llamadas.length}`);
    return encontrada;
  };
  return { descargarArchivo, llamadas, llamada };
}

function almacenFalso(inicial: Record<string, Bytes> = {}) {
  const guardados = new Map(Object.entries(inicial));
  const almacen = {
    loadFromDisk: vi.fn<AlmacenDeContenido["loadFromDisk"]>((clave) =>
      Promise.resolve(guardados.get(clave) ?? null),
    ),
    saveToDisk: vi.fn<AlmacenDeContenido["saveToDisk"]>((clave, valor) => {
      guardados.set(clave, valor);
      return Promise.resolve();
    }),
  };
  return { almacen, guardados };
}

function montar(inicial: Record<string, Bytes> = {}) {
  const descargador = descargadorFalso();
  const { almacen, guardados } = almacenFalso(inicial);
  let creadas = 0;
  const crearUrlLocal = vi.fn((contenido: Bytes, tipoMime: string) => {
    creadas += 1;
    return `blob:local/${creadas}/${tipoMime}/${contenido.join(",")}`;
  });
  const revocarUrlLocal = vi.fn<(url: string) => void>();
  const cache = new MediaCache({
    nativePlatform: almacen,
    descargarArchivo: descargador.descargarArchivo,
    crearUrlLocal,
    revocarUrlLocal,
  });
  return { cache, almacen, guardados, crearUrlLocal, revocarUrlLocal, ...descargador };
}

const siempre = () => true;

describe("MediaCache.obtenerArchivo", () => {
  it("downloads a file missing from the store, stores it and gives the entry its local URL", async () => {
    const t = montar();
    const entrada = media("a");
    const reportes: unknown[] = [];

    const resultado = t.cache.obtenerArchivo(entrada, archivo(entrada), siempre, (...r) =>
      reportes.push(r),
    );
    await vaciarMicrotareas();
    expect(t.llamadas.map((l) => [l.url, l.limite, l.senal])).toEqual([
      [entrada.ruta, undefined, undefined],
    ]);
    t.llamada(0).alProgresar?.(2, 3, false);
    t.llamada(0).resolver(bytes(1, 2, 3));

    await expect(resultado).resolves.toBe("listo");
    expect(reportes).toEqual([[2, 3, false]]);
    expect(t.almacen.loadFromDisk).toHaveBeenCalledWith("a");
    expect(t.guardados.get("a")).toEqual(bytes(1, 2, 3));
    expect(t.crearUrlLocal).toHaveBeenCalledWith(bytes(1, 2, 3), "video/mp4");
    expect(entrada.rutaLocal).toBe("blob:local/1/video/mp4/1,2,3");
  });

  it("takes a stored file without downloading it, labelled by the file's type", async () => {
    const t = montar({ a: bytes(9) });
    const entrada = media("a", { tipo: "imagen" });

    await expect(t.cache.obtenerArchivo(entrada, archivo(entrada), siempre)).resolves.toBe("listo");

    expect(t.llamadas).toHaveLength(0);
    expect(t.almacen.saveToDisk).not.toHaveBeenCalled();
    expect(entrada.rutaLocal).toBe("blob:local/1/image/jpeg/9");
  });

  it("reuses the local URL of a known id at once, without the store, even for stale work", async () => {
    const t = montar({ a: bytes(9) });
    const primera = media("a");
    await t.cache.obtenerArchivo(primera, archivo(primera), siempre);
    t.almacen.loadFromDisk.mockClear();
    const segunda = media("a");

    await expect(t.cache.obtenerArchivo(segunda, archivo(segunda), () => false)).resolves.toBe(
      "listo",
    );

    expect(segunda.rutaLocal).toBe(primera.rutaLocal);
    expect(t.almacen.loadFromDisk).not.toHaveBeenCalled();
    expect(t.crearUrlLocal).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no value", () => Promise.resolve(null)],
    ["a failed lookup", () => Promise.reject(new Error("disco"))],
  ])("treats %s from the store as a miss", async (_caso, leer) => {
    const t = montar();
    t.almacen.loadFromDisk.mockImplementation(leer);
    const entrada = media("a");

    const resultado = t.cache.obtenerArchivo(entrada, archivo(entrada), siempre);
    await vaciarMicrotareas();
    t.llamada(0).resolver(bytes(5));

    await expect(resultado).resolves.toBe("listo");
    expect(entrada.rutaLocal).toBe("blob:local/1/video/mp4/5");
  });

  it("stays ready when the store write fails", async () => {
    const t = montar();
    t.almacen.saveToDisk.mockRejectedValue(new Error("disco lleno"));
    const entrada = media("a");

    const resultado = t.cache.obtenerArchivo(entrada, archivo(entrada), siempre);
    await vaciarMicrotareas();
    t.llamada(0).resolver(bytes(5));

    await expect(resultado).resolves.toBe("listo");
    expect(entrada.rutaLocal).toBe("blob:local/1/video/mp4/5");
  });

  it("stays ready without a local URL when making it fails, so the entry plays from S3", async () => {
    const t = montar({ a: bytes(9) });
    t.crearUrlLocal.mockImplementation(() => {
      throw new Error("sin memoria");
    });
    const entrada = media("a");

    await expect(t.cache.obtenerArchivo(entrada, archivo(entrada), siempre)).resolves.toBe("listo");
    expect(entrada.rutaLocal).toBeUndefined();
  });

  it.each<[ResultadoArchivo, string, number, boolean, boolean, boolean]>([
    // outcome, stale from, checks passed, download ok, stored, assigned
    ["obsoleto", "after the store lookup", 0, true, false, false],
    ["obsoleto", "after the download", 1, true, false, false],
    ["obsoleto", "after the store write", 2, true, true, false],
    ["obsoleto", "after a failed download", 1, false, false, false],
    ["fallido", "never, with a failed download", 99, false, false, false],
    ["listo", "never", 99, true, true, true],
  ])(
    "answers %s when the work is found stale %s",
    async (esperado, _caso, vigenteVeces, exito, guardado, asignado) => {
      const t = montar();
      const entrada = media("a");
      let consultas = 0;
      // The progress forwarder consults the test too; count only the step checks.
      let enProgreso = false;
      const esVigente = () => enProgreso || consultas++ < vigenteVeces;

      const resultado = t.cache.obtenerArchivo(entrada, archivo(entrada), esVigente);
      await vaciarMicrotareas();
      if (vigenteVeces > 0) {
        enProgreso = true;
        t.llamada(0).alProgresar?.(1, null, false);
        enProgreso = false;
        if (exito) t.llamada(0).resolver(bytes(1));
        else t.llamada(0).fallar(new Error("Descarga falló: 403 Forbidden (x)"));
      }

      await expect(resultado).resolves.toBe(esperado);
      expect(t.guardados.has("a")).toBe(guardado);
      expect(entrada.rutaLocal !== undefined).toBe(asignado);
      expect(t.llamadas).toHaveLength(vigenteVeces > 0 ? 1 : 0);
    },
  );

  it("forwards progress only while the caller's work is current", async () => {
    const t = montar();
    const entrada = media("a");
    let vigente = true;
    const reportes: unknown[] = [];

    const resultado = t.cache.obtenerArchivo(
      entrada,
      archivo(entrada),
      () => vigente,
      (...r) => reportes.push(r),
    );
    await vaciarMicrotareas();
    t.llamada(0).alProgresar?.(10, 30, false);
    vigente = false;
    t.llamada(0).alProgresar?.(20, 30, true);
    t.llamada(0).resolver(bytes(1));

    await expect(resultado).resolves.toBe("obsoleto");
    expect(reportes).toEqual([[10, 30, false]]);
  });

  it.each([
    ["with a fallback address", true, "listo"],
    ["without a fallback address", false, "fallido"],
  ])("after a failed primary download, %s", async (_caso, respaldo, esperado) => {
    const t = montar();
    const entrada = media("a", { respaldo });
    const reportes: unknown[] = [];

    const resultado = t.cache.obtenerArchivo(entrada, archivo(entrada), siempre, (...r) =>
      reportes.push(r),
    );
    await vaciarMicrotareas();
    t.llamada(0).alProgresar?.(500, 1000, false);
    t.llamada(0).fallar(new Error(`Descarga falló: 404 Not Found (${entrada.ruta})`));
    await vaciarMicrotareas();
    if (respaldo) {
      expect(t.llamada(1).url).toBe(entrada.rutaRespaldo);
      t.llamada(1).alProgresar?.(100, 1000, false);
      t.llamada(1).resolver(bytes(4, 4));
    }

    await expect(resultado).resolves.toBe(esperado);
    expect(t.llamadas).toHaveLength(respaldo ? 2 : 1);
    expect(reportes).toEqual(
      respaldo
        ? [
            [500, 1000, false],
            [100, 1000, false],
          ]
        : [[500, 1000, false]],
    );
    expect(entrada.rutaLocal).toBe(respaldo ? "blob:local/1/video/mp4/4,4" : undefined);
    expect(t.guardados.get("a")).toEqual(respaldo ? bytes(4, 4) : undefined);
  });

  it("gives one download's URL to every widget of a page that shows the same media", async () => {
    const t = montar();
    const entrada = pagina(0, ["a", "b", "a"]);
    expect(archivosDeEntrada(entrada).map((a) => a.id)).toEqual(["a", "b"]);

    const resultados: Promise<ResultadoArchivo>[] = [];
    for (const [i, contenido] of [bytes(1), bytes(2)].entries()) {
      resultados.push(t.cache.obtenerArchivo(entrada, archivo(entrada, i), siempre));
      await vaciarMicrotareas();
      t.llamada(i).resolver(contenido);
      await resultados[i];
    }

    await expect(Promise.all(resultados)).resolves.toEqual(["listo", "listo"]);
    expect(t.llamadas).toHaveLength(2);
    expect(entrada.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      "blob:local/1/image/jpeg/1",
      "blob:local/2/image/jpeg/2",
      "blob:local/1/image/jpeg/1",
    ]);
  });
});

describe("MediaCache sharing a prefetch with playback", () => {
  it("waits for a prefetch of the same file instead of downloading it again, reporting nothing", async () => {
    const t = montar();
    const siguiente = media("a");
    t.cache.precargarSiguiente(siguiente);
    await vaciarMicrotareas();
    expect(t.llamadas).toHaveLength(1);

    const actual = media("a");
    const reportes: unknown[] = [];
    const resultado = t.cache.obtenerArchivo(actual, archivo(actual), siempre, (...r) =>
      reportes.push(r),
    );
    await vaciarMicrotareas();
    expect(t.llamadas).toHaveLength(1);
    t.llamada(0).alProgresar?.(1, 2, false);
    t.llamada(0).resolver(bytes(1, 2));

    await expect(resultado).resolves.toBe("listo");
    expect(reportes).toEqual([]);
    expect(t.llamadas).toHaveLength(1);
    expect(actual.rutaLocal).toBe("blob:local/1/video/mp4/1,2");
    await vaciarMicrotareas();
    expect(siguiente.rutaLocal).toBe(actual.rutaLocal);
  });

  it("downloads the primary address itself when the shared prefetch is cancelled", async () => {
    const t = montar();
    t.cache.precargarSiguiente(media("a"));
    await vaciarMicrotareas();
    const actual = media("a");
    const reportes: unknown[] = [];
    const resultado = t.cache.obtenerArchivo(actual, archivo(actual), siempre, (...r) =>
      reportes.push(r),
    );
    await vaciarMicrotareas();

    t.cache.cancelarPrecargaSiguiente();
    await vaciarMicrotareas();

    expect(t.llamada(0).senal?.aborted).toBe(true);
    expect(t.llamada(1)).toMatchObject({ url: actual.ruta, senal: undefined });
    t.llamada(1).alProgresar?.(3, null, true);
    t.llamada(1).resolver(bytes(3));
    await expect(resultado).resolves.toBe("listo");
    expect(reportes).toEqual([[3, null, true]]);
  });

  it("keeps the later of two prefetch registrations of one id when the earlier one settles", async () => {
    const t = montar();
    const primera = new AbortController();
    const segunda = new AbortController();
    void t.cache.precargarEntrada(media("a"), primera.signal);
    await vaciarMicrotareas();
    void t.cache.precargarEntrada(media("a"), segunda.signal);
    await vaciarMicrotareas();
    primera.abort();
    await vaciarMicrotareas();

    const actual = media("a");
    const resultado = t.cache.obtenerArchivo(actual, archivo(actual), siempre);
    await vaciarMicrotareas();
    expect(t.llamadas).toHaveLength(2);
    t.llamada(1).resolver(bytes(8));

    await expect(resultado).resolves.toBe("listo");
    expect(actual.rutaLocal).toBe("blob:local/1/video/mp4/8");
  });
});

describe("MediaCache.precargarEntrada", () => {
  it("fills store and local URLs for each file in order: map, then store, then download", async () => {
    const t = montar({ b: bytes(2) });
    const anterior = pagina(0, ["a"]);
    const preparada = t.cache.obtenerArchivo(anterior, archivo(anterior), siempre);
    await vaciarMicrotareas();
    t.llamada(0).resolver(bytes(1));
    await preparada;
    t.almacen.loadFromDisk.mockClear();

    const entrada = pagina(1, ["a", "b", "c"]);
    const precarga = t.cache.precargarEntrada(entrada, new AbortController().signal);
    await vaciarMicrotareas();
    expect(t.almacen.loadFromDisk.mock.calls).toEqual([["b"], ["c"]]);
    expect(t.llamadas.slice(1).map((l) => [l.url, l.limite, l.alProgresar])).toEqual([
      [`${S3}/p/c`, undefined, undefined],
    ]);
    t.llamada(1).resolver(bytes(3));
    await precarga;

    expect(t.guardados.get("c")).toEqual(bytes(3));
    expect(entrada.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      "blob:local/1/image/jpeg/1",
      "blob:local/2/image/jpeg/2",
      "blob:local/3/image/jpeg/3",
    ]);
  });

  it("stops silently at a failed download, leaving the later files alone", async () => {
    const t = montar();
    const entrada = pagina(0, ["a", "b"]);

    const precarga = t.cache.precargarEntrada(entrada, new AbortController().signal);
    await vaciarMicrotareas();
    t.llamada(0).fallar(new Error("Descarga falló: 500 Internal Server Error (x)"));

    await expect(precarga).resolves.toBeUndefined();
    expect(t.llamadas).toHaveLength(1);
    expect(t.almacen.loadFromDisk.mock.calls).toEqual([["a"]]);
    expect(t.guardados.size).toBe(0);
  });

  it.each([
    ["before it starts", "antes", [], false, false],
    ["during the store lookup", "lectura", [], false, false],
    ["during the download", "descarga", ["a"], false, false],
    ["once the download has completed", "tras-descarga", ["a"], false, false],
    ["during the store write", "escritura", ["a"], true, false],
  ])(
    "stops when its signal is aborted %s",
    async (_caso, cuando, descargados, guardado, asignado) => {
      const t = montar();
      const control = new AbortController();
      const escrito = vi.fn();
      t.almacen.loadFromDisk.mockImplementation(async () => {
        if (cuando === "lectura") control.abort();
        return null;
      });
      t.almacen.saveToDisk.mockImplementation(async (clave, valor) => {
        t.guardados.set(clave, valor);
        escrito();
        if (cuando === "escritura") control.abort();
      });
      const entrada = pagina(0, ["a", "b"]);
      if (cuando === "antes") control.abort();

      const precarga = t.cache.precargarEntrada(entrada, control.signal);
      await vaciarMicrotareas();
      if (cuando === "descarga") control.abort();
      if (cuando === "tras-descarga") {
        t.llamada(0).resolver(bytes(1));
        control.abort();
      }
      if (cuando === "escritura") t.llamada(0).resolver(bytes(1));

      await expect(precarga).resolves.toBeUndefined();
      expect(t.llamadas.map((l) => l.url.slice(-1))).toEqual(descargados);
      expect(t.guardados.has("a")).toBe(guardado);
      expect(entrada.widgets[1]?.rutaLocal !== undefined).toBe(asignado);
      expect(t.almacen.loadFromDisk).toHaveBeenCalledTimes(cuando === "antes" ? 0 : 1);
    },
  );
});

describe("MediaCache.precargarSiguiente", () => {
  it("aborts the running next-entry prefetch when asked for another entry", async () => {
    const t = montar();
    t.cache.precargarSiguiente(media("a"));
    await vaciarMicrotareas();
    const b = media("b");
    t.cache.precargarSiguiente(b);
    await vaciarMicrotareas();

    expect(t.llamada(0).senal?.aborted).toBe(true);
    expect(t.llamada(1).senal?.aborted).toBe(false);
    t.llamada(1).resolver(bytes(2));
    await vaciarMicrotareas();
    expect(b.rutaLocal).toBe("blob:local/1/video/mp4/2");
    expect(t.guardados.has("a")).toBe(false);
  });

  it("downloads nothing for a one-entry queue whose entry is already playable", async () => {
    const t = montar({ a: bytes(1) });
    const unica = media("a");
    await t.cache.obtenerArchivo(unica, archivo(unica), siempre);
    t.almacen.loadFromDisk.mockClear();

    t.cache.precargarSiguiente(unica);
    await vaciarMicrotareas();

    expect(t.llamadas).toHaveLength(0);
    expect(t.almacen.loadFromDisk).not.toHaveBeenCalled();
  });
});

describe("MediaCache.precargarSiguiente answers whether the entry is ready", () => {
  it.each([
    ["every file has its local URL", "bien", true],
    ["a download failed", "falla", false],
    ["another prefetch replaced it", "reemplazada", false],
    ["it was cancelled", "cancelada", false],
  ] as const)("%s: %s", async (_caso, como, esperado) => {
    const t = montar({ a: bytes(1) });
    const entrada = pagina(0, ["a", "b"]);

    const lista = t.cache.precargarSiguiente(entrada);
    await vaciarMicrotareas();
    if (como === "bien") t.llamada(0).resolver(bytes(2));
    if (como === "falla") t.llamada(0).fallar(new Error("Descarga falló: 404 Not Found (b)"));
    if (como === "reemplazada") void t.cache.precargarSiguiente(media("c"));
    if (como === "cancelada") t.cache.cancelarPrecargaSiguiente();

    await expect(lista).resolves.toBe(esperado);
  });

  it("is ready at once for an entry whose files already have their local URLs", async () => {
    const t = montar({ a: bytes(1) });
    const unica = media("a");
    await t.cache.obtenerArchivo(unica, archivo(unica), siempre);

    await expect(t.cache.precargarSiguiente(unica)).resolves.toBe(true);
  });
});

describe("MediaCache.calentarCola", () => {
  it.each([
    [2, []],
    [3, ["c"]],
    [5, ["c", "d", "e"]],
  ])("warms a queue of %i entries from index 2 on, one download at a time", async (n, ids) => {
    const t = montar();
    const cola = ["a", "b", "c", "d", "e"].slice(0, n).map((id) => media(id));

    t.cache.calentarCola(cola, () => false);
    for (const [i] of ids.entries()) {
      await vaciarMicrotareas();
      expect(t.llamadas).toHaveLength(i + 1);
      t.llamada(i).resolver(bytes(i));
    }
    await vaciarMicrotareas();

    expect(t.llamadas.map((l) => l.url.slice(-1))).toEqual(ids);
    expect([...t.guardados.keys()]).toEqual(ids);
  });

  it("skips the indices the player has skipped at that moment and goes on after a failed entry", async () => {
    const t = montar();
    const cola = ["a", "b", "c", "d", "e"].map((id) => media(id));
    const saltados = new Set<number>();
    const estaSaltado = vi.fn((i: number) => saltados.has(i));

    t.cache.calentarCola(cola, estaSaltado);
    await vaciarMicrotareas();
    saltados.add(3);
    t.llamada(0).fallar(new Error("Descarga falló: 404 Not Found (c)"));
    await vaciarMicrotareas();

    expect(estaSaltado.mock.calls).toEqual([[2], [3], [4]]);
    expect(t.llamadas.map((l) => l.url.slice(-1))).toEqual(["c", "e"]);
  });

  it("stops when cancelled, failing the running download at once", async () => {
    const t = montar();
    const cola = ["a", "b", "c", "d"].map((id) => media(id));
    t.cache.calentarCola(cola, () => false);
    await vaciarMicrotareas();

    t.cache.cancelarCalentamiento();
    await vaciarMicrotareas();

    expect(t.llamada(0).senal?.aborted).toBe(true);
    expect(t.llamadas).toHaveLength(1);
  });

  it("leaves a running warm-up alone when the new queue is too short to warm", async () => {
    const t = montar();
    t.cache.calentarCola(
      ["a", "b", "c"].map((id) => media(id)),
      () => false,
    );
    await vaciarMicrotareas();

    t.cache.calentarCola(
      ["x", "y"].map((id) => media(id)),
      () => false,
    );
    await vaciarMicrotareas();

    expect(t.llamadas).toHaveLength(1);
    expect(t.llamada(0).senal?.aborted).toBe(false);
  });

  it("replaces a running warm-up when a new queue arrives", async () => {
    const t = montar();
    t.cache.calentarCola(
      ["a", "b", "c", "d"].map((id) => media(id)),
      () => false,
    );
    await vaciarMicrotareas();

    t.cache.calentarCola(
      ["w", "x", "y"].map((id) => media(id)),
      () => false,
    );
    await vaciarMicrotareas();

    expect(t.llamada(0).senal?.aborted).toBe(true);
    expect(t.llamada(1)).toMatchObject({ url: media("y").ruta });
    expect(t.llamada(1).senal?.aborted).toBe(false);
    expect(t.llamadas).toHaveLength(2);
  });

  it("warns with the operation's name when the skip test throws", async () => {
    const t = montar();
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = new Error("índice raro");

    t.cache.calentarCola(
      ["a", "b", "c"].map((id) => media(id)),
      () => {
        throw error;
      },
    );
    await vaciarMicrotareas();

    expect(aviso).toHaveBeenCalledWith("Falló calentarCola:", error);
    expect(t.llamadas).toHaveLength(0);
    aviso.mockRestore();
  });
});

describe("MediaCache.liberarNoUsados", () => {
  it("revokes the local URLs of media the new queue does not use and keeps the rest", async () => {
    const t = montar({ a: bytes(1), b: bytes(2), c: bytes(3) });
    const anterior = [media("a"), pagina(0, ["b", "c"])];
    for (const entrada of anterior) {
      for (const a of archivosDeEntrada(entrada)) await t.cache.obtenerArchivo(entrada, a, siempre);
    }
    const [urlA, urlB, urlC] = t.crearUrlLocal.mock.results.map((r) => r.value as string);

    const conC = pagina(1, ["c"]);
    t.cache.liberarNoUsados([conC, media("d")]);

    expect(t.revocarUrlLocal.mock.calls).toEqual([[urlA], [urlB]]);
    t.almacen.loadFromDisk.mockClear();
    await t.cache.obtenerArchivo(conC, archivo(conC), siempre);
    expect(t.almacen.loadFromDisk).not.toHaveBeenCalled();
    expect(conC.widgets[1]?.rutaLocal).toBe(urlC);
  });

  it("reads a released file that comes back from the content store, not from S3", async () => {
    const t = montar();
    const antes = media("a");
    const preparada = t.cache.obtenerArchivo(antes, archivo(antes), siempre);
    await vaciarMicrotareas();
    t.llamada(0).resolver(bytes(7));
    await preparada;

    t.cache.liberarNoUsados([]);
    expect(t.revocarUrlLocal).toHaveBeenCalledWith(antes.rutaLocal);
    const vuelve = media("a");
    await expect(t.cache.obtenerArchivo(vuelve, archivo(vuelve), siempre)).resolves.toBe("listo");

    expect(t.llamadas).toHaveLength(1);
    expect(t.crearUrlLocal).toHaveBeenCalledTimes(2);
    expect(vuelve.rutaLocal).toBe("blob:local/2/video/mp4/7");
  });

  it("uses the engine's blob revoker by default", async () => {
    const revocar = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const { almacen } = almacenFalso({ a: bytes(1) });
    const cache = new MediaCache({
      nativePlatform: almacen,
      descargarArchivo: descargadorFalso().descargarArchivo,
      crearUrlLocal: () => "blob:local/a",
    });
    const entrada = media("a");
    await cache.obtenerArchivo(entrada, archivo(entrada), siempre);

    cache.liberarNoUsados([]);

    expect(revocar).toHaveBeenCalledWith("blob:local/a");
    revocar.mockRestore();
  });
});
