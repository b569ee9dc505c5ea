import { describe, expect, it, vi } from "vitest";
import { flushMicrotasks } from "../testing/fake-scheduler";
import { hostMedia, mediaAddress } from "../testing/host-media";
import {
  archivosDeEntrada,
  type MediaEntry,
  type PageEntry,
  type QueueItem,
} from "./content-model";
import type { Bytes, FileDownloader, DownloadProgress, Fetch } from "./download";
import { MediaCache, type ContentStore, type FileOutcome } from "./media-cache";

const S3 = "https://quorvia-produccion.s3.example";

function media(id: string, options: { tipo?: string; fallback?: boolean } = {}): MediaEntry {
  const entry: MediaEntry = {
    id,
    nombre: `Archivo ${id}`,
    tipo: options.tipo ?? "video",
    ruta: `https://otro-bucket.s3.example/medios/${id}`,
    bucket: "otro-bucket",
    path: "medios",
    key: id,
  };
  if (options.fallback) entry.rutaRespaldo = `${S3}/medios/${id}`;
  return entry;
}

function page(orden: number, mediaIds: string[]): PageEntry {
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

function file(entry: QueueItem, i = 0) {
  const found = archivosDeEntrada(entry)[i];
  if (!found) throw new Error(`the entry has no file ${i}`);
  return found;
}

const bytes = (...values: number[]): Bytes => new Uint8Array(values);

interface Call {
  url: string;
  limit: number | undefined;
  signal: AbortSignal | undefined;
  onProgress: DownloadProgress | undefined;
  resolve: (bytes: Bytes) => void;
  fail: (error: unknown) => void;
}

/** A downloader whose calls the test settles; like the real one, it fails when its signal aborts. */
function fakeDownloader() {
  const calls: Call[] = [];
  const descargarArchivo: FileDownloader = (url, limit, signal, onProgress) =>
    new Promise<Bytes>((resolve, fail) => {
      calls.push({ url, limit, signal, onProgress, resolve, fail });
      const abort = () => fail(new DOMException("This operation was aborted", "AbortError"));
      if (signal?.aborted) abort();
      signal?.addEventListener("abort", abort);
    });
  const call = (i: number): Call => {
    const found = calls[i];
    if (!found) throw new Error(`no download ${i}; there were ${calls.length}`);
    return found;
  };
  return { descargarArchivo, calls, call };
}

/** The content store's saves, and the host answering its files under the media origin. */
function fakeStore(initial: Record<string, Bytes> = {}) {
  const saved = new Map(Object.entries(initial));
  const store = {
    saveToDisk: vi.fn<ContentStore["saveToDisk"]>((key, value) => {
      saved.set(key, value);
      return Promise.resolve();
    }),
  };
  const { storedMedia, fetch: probe } = hostMedia(saved);
  return { store, saved, storedMedia, probe };
}

/** The addresses the host was asked about. */
const probed = (probe: ReturnType<typeof vi.fn<Fetch>>) => probe.mock.calls.map(([url]) => url);

const video = (id: string) => mediaAddress(id, "video/mp4");
const image = (id: string) => mediaAddress(id, "image/jpeg");

function mount(initial: Record<string, Bytes> = {}) {
  const downloader = fakeDownloader();
  const { store, saved, storedMedia, probe } = fakeStore(initial);
  let created = 0;
  const crearUrlLocal = vi.fn((contenido: Bytes, tipoMime: string) => {
    created += 1;
    return `blob:local/${created}/${tipoMime}/${contenido.join(",")}`;
  });
  const revokeLocalUrl = vi.fn<(url: string) => void>();
  const cache = new MediaCache({
    nativePlatform: store,
    storedMedia,
    descargarArchivo: downloader.descargarArchivo,
    crearUrlLocal,
    revokeLocalUrl,
  });
  return { cache, store, saved, probe, crearUrlLocal, revokeLocalUrl, ...downloader };
}

const always = () => true;

describe("MediaCache.obtenerArchivo", () => {
  it("downloads a file missing from the store, stores it and gives the entry its local URL", async () => {
    const t = mount();
    const entry = media("a");
    const reports: unknown[] = [];

    const result = t.cache.obtenerArchivo(entry, file(entry), always, (...r) => reports.push(r));
    await flushMicrotasks();
    expect(t.calls.map((l) => [l.url, l.limit, l.signal])).toEqual([
      [entry.ruta, undefined, undefined],
    ]);
    t.call(0).onProgress?.(2, 3, false);
    t.call(0).resolve(bytes(1, 2, 3));

    await expect(result).resolves.toBe("ready");
    expect(reports).toEqual([[2, 3, false]]);
    expect(probed(t.probe)).toEqual([video("a")]);
    expect(t.saved.get("a")).toEqual(bytes(1, 2, 3));
    // The stored file plays from the host: the downloaded bytes are not copied.
    expect(t.crearUrlLocal).not.toHaveBeenCalled();
    expect(entry.rutaLocal).toBe(video("a"));
  });

  it("plays a stored file from its media address, labelled by the file's type, without reading it", async () => {
    const t = mount({ a: bytes(9) });
    const entry = media("a", { tipo: "imagen" });

    await expect(t.cache.obtenerArchivo(entry, file(entry), always)).resolves.toBe("ready");

    expect(t.calls).toHaveLength(0);
    expect(t.store.saveToDisk).not.toHaveBeenCalled();
    expect(t.crearUrlLocal).not.toHaveBeenCalled();
    expect(entry.rutaLocal).toBe("quorvia://media.localhost/a?type=image%2Fjpeg");
    expect(t.cache.isStored("a")).toBe(true);
  });

  it("reuses the local URL of a known id at once, without asking the host, even for stale work", async () => {
    const t = mount({ a: bytes(9) });
    const first = media("a");
    await t.cache.obtenerArchivo(first, file(first), always);
    t.probe.mockClear();
    const second = media("a");

    await expect(t.cache.obtenerArchivo(second, file(second), () => false)).resolves.toBe("ready");

    expect(second.rutaLocal).toBe(first.rutaLocal);
    expect(t.probe).not.toHaveBeenCalled();
  });

  it.each([
    ["200: stored, nothing downloaded", 200, 0],
    ["404: downloaded", 404, 1],
    ["500: downloaded", 500, 1],
    ["a failed request: downloaded", "failure", 1],
  ] as const)("takes the host's answer to the probe, %s", async (_testCase, answer, downloads) => {
    const t = mount();
    t.probe.mockImplementation(async () => {
      if (answer === "failure") throw new TypeError("Failed to fetch");
      return new Response(null, { status: answer });
    });
    const entry = media("a");

    const result = t.cache.obtenerArchivo(entry, file(entry), always);
    await flushMicrotasks();
    if (downloads > 0) t.call(0).resolve(bytes(5));

    await expect(result).resolves.toBe("ready");
    expect(t.calls).toHaveLength(downloads);
    expect(t.saved.has("a")).toBe(downloads > 0);
    expect(entry.rutaLocal).toBe(video("a"));
    expect(t.crearUrlLocal).not.toHaveBeenCalled();
  });

  it("plays a download the store refused from a blob copy, and keeps that copy for the id", async () => {
    const t = mount();
    t.store.saveToDisk.mockRejectedValue(new Error("disco lleno"));
    const entry = media("a");

    const result = t.cache.obtenerArchivo(entry, file(entry), always);
    await flushMicrotasks();
    t.call(0).resolve(bytes(5));

    await expect(result).resolves.toBe("ready");
    expect(t.crearUrlLocal).toHaveBeenCalledWith(bytes(5), "video/mp4");
    expect(entry.rutaLocal).toBe("blob:local/1/video/mp4/5");
    expect(t.cache.isStored("a")).toBe(false);
    const again = media("a");
    await t.cache.obtenerArchivo(again, file(again), always);
    expect(again.rutaLocal).toBe(entry.rutaLocal);
    expect(t.calls).toHaveLength(1);
  });

  it("stays ready without a local URL when the store refuses the file and no copy can be made", async () => {
    const t = mount();
    t.store.saveToDisk.mockRejectedValue(new Error("disco lleno"));
    t.crearUrlLocal.mockImplementation(() => {
      throw new Error("sin memoria");
    });
    const entry = media("a");

    const result = t.cache.obtenerArchivo(entry, file(entry), always);
    await flushMicrotasks();
    t.call(0).resolve(bytes(5));

    await expect(result).resolves.toBe("ready");
    expect(entry.rutaLocal).toBeUndefined();
  });

  it.each<[FileOutcome, string, number, boolean, boolean, boolean]>([
    // outcome, stale from, checks passed, download ok, stored, assigned
    ["stale", "after the store lookup", 0, true, false, false],
    ["stale", "after the download", 1, true, false, false],
    ["stale", "after the store write", 2, true, true, false],
    ["stale", "after a failed download", 1, false, false, false],
    ["failed", "never, with a failed download", 99, false, false, false],
    ["ready", "never", 99, true, true, true],
  ])(
    "answers %s when the work is found stale %s",
    async (expected, _testCase, currentTimes, exito, saved, assigned) => {
      const t = mount();
      const entry = media("a");
      let queries = 0;
      // The progress forwarder consults the test too; count only the step checks.
      let inProgress = false;
      const isCurrent = () => inProgress || queries++ < currentTimes;

      const result = t.cache.obtenerArchivo(entry, file(entry), isCurrent);
      await flushMicrotasks();
      if (currentTimes > 0) {
        inProgress = true;
        t.call(0).onProgress?.(1, null, false);
        inProgress = false;
        if (exito) t.call(0).resolve(bytes(1));
        else t.call(0).fail(new Error("Descarga falló: 403 Forbidden (x)"));
      }

      await expect(result).resolves.toBe(expected);
      expect(t.saved.has("a")).toBe(saved);
      expect(entry.rutaLocal !== undefined).toBe(assigned);
      expect(t.calls).toHaveLength(currentTimes > 0 ? 1 : 0);
    },
  );

  it("forwards progress only while the caller's work is current", async () => {
    const t = mount();
    const entry = media("a");
    let current = true;
    const reports: unknown[] = [];

    const result = t.cache.obtenerArchivo(
      entry,
      file(entry),
      () => current,
      (...r) => reports.push(r),
    );
    await flushMicrotasks();
    t.call(0).onProgress?.(10, 30, false);
    current = false;
    t.call(0).onProgress?.(20, 30, true);
    t.call(0).resolve(bytes(1));

    await expect(result).resolves.toBe("stale");
    expect(reports).toEqual([[10, 30, false]]);
  });

  it.each([
    ["with a fallback address", true, "ready"],
    ["without a fallback address", false, "failed"],
  ])("after a failed primary download, %s", async (_testCase, fallback, expected) => {
    const t = mount();
    const entry = media("a", { fallback });
    const reports: unknown[] = [];

    const result = t.cache.obtenerArchivo(entry, file(entry), always, (...r) => reports.push(r));
    await flushMicrotasks();
    t.call(0).onProgress?.(500, 1000, false);
    t.call(0).fail(new Error(`Descarga falló: 404 Not Found (${entry.ruta})`));
    await flushMicrotasks();
    if (fallback) {
      expect(t.call(1).url).toBe(entry.rutaRespaldo);
      t.call(1).onProgress?.(100, 1000, false);
      t.call(1).resolve(bytes(4, 4));
    }

    await expect(result).resolves.toBe(expected);
    expect(t.calls).toHaveLength(fallback ? 2 : 1);
    expect(reports).toEqual(
      fallback
        ? [
            [500, 1000, false],
            [100, 1000, false],
          ]
        : [[500, 1000, false]],
    );
    expect(entry.rutaLocal).toBe(fallback ? video("a") : undefined);
    expect(t.saved.get("a")).toEqual(fallback ? bytes(4, 4) : undefined);
  });

  it("gives one download's URL to every widget of a page that shows the same media", async () => {
    const t = mount();
    const entry = page(0, ["a", "b", "a"]);
    expect(archivosDeEntrada(entry).map((a) => a.id)).toEqual(["a", "b"]);

    const results: Promise<FileOutcome>[] = [];
    for (const [i, contenido] of [bytes(1), bytes(2)].entries()) {
      results.push(t.cache.obtenerArchivo(entry, file(entry, i), always));
      await flushMicrotasks();
      t.call(i).resolve(contenido);
      await results[i];
    }

    await expect(Promise.all(results)).resolves.toEqual(["ready", "ready"]);
    expect(t.calls).toHaveLength(2);
    expect(entry.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      image("a"),
      image("b"),
      image("a"),
    ]);
  });
});

describe("MediaCache sharing a prefetch with playback", () => {
  it("waits for a prefetch of the same file instead of downloading it again, reporting nothing", async () => {
    const t = mount();
    const next = media("a");
    t.cache.precargarSiguiente(next);
    await flushMicrotasks();
    expect(t.calls).toHaveLength(1);

    const current = media("a");
    const reports: unknown[] = [];
    const result = t.cache.obtenerArchivo(current, file(current), always, (...r) =>
      reports.push(r),
    );
    await flushMicrotasks();
    expect(t.calls).toHaveLength(1);
    t.call(0).onProgress?.(1, 2, false);
    t.call(0).resolve(bytes(1, 2));

    await expect(result).resolves.toBe("ready");
    expect(reports).toEqual([]);
    expect(t.calls).toHaveLength(1);
    expect(current.rutaLocal).toBe(video("a"));
    await flushMicrotasks();
    expect(next.rutaLocal).toBe(current.rutaLocal);
  });

  it("downloads the primary address itself when the shared prefetch is cancelled", async () => {
    const t = mount();
    t.cache.precargarSiguiente(media("a"));
    await flushMicrotasks();
    const current = media("a");
    const reports: unknown[] = [];
    const result = t.cache.obtenerArchivo(current, file(current), always, (...r) =>
      reports.push(r),
    );
    await flushMicrotasks();

    t.cache.cancelarPrecargaSiguiente();
    await flushMicrotasks();

    expect(t.call(0).signal?.aborted).toBe(true);
    expect(t.call(1)).toMatchObject({ url: current.ruta, signal: undefined });
    t.call(1).onProgress?.(3, null, true);
    t.call(1).resolve(bytes(3));
    await expect(result).resolves.toBe("ready");
    expect(reports).toEqual([[3, null, true]]);
  });

  it("keeps the later of two prefetch registrations of one id when the earlier one settles", async () => {
    const t = mount();
    const first = new AbortController();
    const second = new AbortController();
    void t.cache.precargarEntrada(media("a"), first.signal);
    await flushMicrotasks();
    void t.cache.precargarEntrada(media("a"), second.signal);
    await flushMicrotasks();
    first.abort();
    await flushMicrotasks();

    const current = media("a");
    const result = t.cache.obtenerArchivo(current, file(current), always);
    await flushMicrotasks();
    expect(t.calls).toHaveLength(2);
    t.call(1).resolve(bytes(8));

    await expect(result).resolves.toBe("ready");
    expect(current.rutaLocal).toBe(video("a"));
  });
});

describe("MediaCache.precargarEntrada", () => {
  it("fills store and local URLs for each file in order: map, then store, then download", async () => {
    const t = mount({ b: bytes(2) });
    const previous = page(0, ["a"]);
    const prepared = t.cache.obtenerArchivo(previous, file(previous), always);
    await flushMicrotasks();
    t.call(0).resolve(bytes(1));
    await prepared;
    t.probe.mockClear();

    const entry = page(1, ["a", "b", "c"]);
    const preload = t.cache.precargarEntrada(entry, new AbortController().signal);
    await flushMicrotasks();
    expect(probed(t.probe)).toEqual([image("b"), image("c")]);
    expect(t.calls.slice(1).map((l) => [l.url, l.limit, l.onProgress])).toEqual([
      [`${S3}/p/c`, undefined, undefined],
    ]);
    t.call(1).resolve(bytes(3));
    await preload;

    expect(t.saved.get("c")).toEqual(bytes(3));
    expect(entry.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      image("a"),
      image("b"),
      image("c"),
    ]);
  });

  it("stops silently at a failed download, leaving the later files alone", async () => {
    const t = mount();
    const entry = page(0, ["a", "b"]);

    const preload = t.cache.precargarEntrada(entry, new AbortController().signal);
    await flushMicrotasks();
    t.call(0).fail(new Error("Descarga falló: 500 Internal Server Error (x)"));

    await expect(preload).resolves.toBeUndefined();
    expect(t.calls).toHaveLength(1);
    expect(probed(t.probe)).toEqual([image("a")]);
    expect(t.saved.size).toBe(0);
  });

  it.each([
    ["before it starts", "before", [], false, false],
    ["during the store probe", "probe", [], false, false],
    ["during the download", "download", ["a"], false, false],
    ["once the download has completed", "after-download", ["a"], false, false],
    ["during the store write", "write", ["a"], true, false],
  ])(
    "stops when its signal is aborted %s",
    async (_testCase, when, downloaded, saved, assigned) => {
      const t = mount();
      const control = new AbortController();
      const written = vi.fn();
      t.probe.mockImplementation(async (_url, init) => {
        // The probe is the prefetch's: it stops with it.
        expect(init.signal).toBe(control.signal);
        if (when === "probe") control.abort();
        return new Response(null, { status: 404 });
      });
      t.store.saveToDisk.mockImplementation(async (key, value) => {
        t.saved.set(key, value);
        written();
        if (when === "write") control.abort();
      });
      const entry = page(0, ["a", "b"]);
      if (when === "before") control.abort();

      const preload = t.cache.precargarEntrada(entry, control.signal);
      await flushMicrotasks();
      if (when === "download") control.abort();
      if (when === "after-download") {
        t.call(0).resolve(bytes(1));
        control.abort();
      }
      if (when === "write") t.call(0).resolve(bytes(1));

      await expect(preload).resolves.toBeUndefined();
      expect(t.calls.map((l) => l.url.slice(-1))).toEqual(downloaded);
      expect(t.saved.has("a")).toBe(saved);
      expect(entry.widgets[1]?.rutaLocal !== undefined).toBe(assigned);
      expect(t.probe).toHaveBeenCalledTimes(when === "before" ? 0 : 1);
    },
  );
});

describe("MediaCache.precargarSiguiente", () => {
  it("aborts the running next-entry prefetch when asked for another entry", async () => {
    const t = mount();
    t.cache.precargarSiguiente(media("a"));
    await flushMicrotasks();
    const b = media("b");
    t.cache.precargarSiguiente(b);
    await flushMicrotasks();

    expect(t.call(0).signal?.aborted).toBe(true);
    expect(t.call(1).signal?.aborted).toBe(false);
    t.call(1).resolve(bytes(2));
    await flushMicrotasks();
    expect(b.rutaLocal).toBe(video("b"));
    expect(t.saved.has("a")).toBe(false);
  });

  it("downloads nothing for a one-entry queue whose entry is already playable", async () => {
    const t = mount({ a: bytes(1) });
    const single = media("a");
    await t.cache.obtenerArchivo(single, file(single), always);
    t.probe.mockClear();

    t.cache.precargarSiguiente(single);
    await flushMicrotasks();

    expect(t.calls).toHaveLength(0);
    expect(t.probe).not.toHaveBeenCalled();
  });
});

describe("MediaCache.precargarSiguiente answers whether the entry is ready", () => {
  it.each([
    ["every file has its local URL", "ok", true],
    ["a download failed", "fail", false],
    ["another prefetch replaced it", "replaced", false],
    ["it was cancelled", "cancelled", false],
  ] as const)("%s: %s", async (_testCase, as, expected) => {
    const t = mount({ a: bytes(1) });
    const entry = page(0, ["a", "b"]);

    const ready = t.cache.precargarSiguiente(entry);
    await flushMicrotasks();
    if (as === "ok") t.call(0).resolve(bytes(2));
    if (as === "fail") t.call(0).fail(new Error("Descarga falló: 404 Not Found (b)"));
    if (as === "replaced") void t.cache.precargarSiguiente(media("c"));
    if (as === "cancelled") t.cache.cancelarPrecargaSiguiente();

    await expect(ready).resolves.toBe(expected);
  });

  it("is ready at once for an entry whose files already have their local URLs", async () => {
    const t = mount({ a: bytes(1) });
    const single = media("a");
    await t.cache.obtenerArchivo(single, file(single), always);

    await expect(t.cache.precargarSiguiente(single)).resolves.toBe(true);
  });
});

describe("MediaCache.calentarCola", () => {
  it.each([
    [2, []],
    [3, ["c"]],
    [5, ["c", "d", "e"]],
  ])("warms a queue of %i entries from index 2 on, one download at a time", async (n, ids) => {
    const t = mount();
    const cola = ["a", "b", "c", "d", "e"].slice(0, n).map((id) => media(id));

    t.cache.calentarCola(cola, () => false);
    for (const [i] of ids.entries()) {
      await flushMicrotasks();
      expect(t.calls).toHaveLength(i + 1);
      t.call(i).resolve(bytes(i));
    }
    await flushMicrotasks();

    expect(t.calls.map((l) => l.url.slice(-1))).toEqual(ids);
    expect([...t.saved.keys()]).toEqual(ids);
  });

  it("skips the indices the player has skipped at that moment and goes on after a failed entry", async () => {
    const t = mount();
    const cola = ["a", "b", "c", "d", "e"].map((id) => media(id));
    const skipped = new Set<number>();
    const isSkipped = vi.fn((i: number) => skipped.has(i));

    t.cache.calentarCola(cola, isSkipped);
    await flushMicrotasks();
    skipped.add(3);
    t.call(0).fail(new Error("Descarga falló: 404 Not Found (c)"));
    await flushMicrotasks();

    expect(isSkipped.mock.calls).toEqual([[2], [3], [4]]);
    expect(t.calls.map((l) => l.url.slice(-1))).toEqual(["c", "e"]);
  });

  it("stops when cancelled, failing the running download at once", async () => {
    const t = mount();
    const cola = ["a", "b", "c", "d"].map((id) => media(id));
    t.cache.calentarCola(cola, () => false);
    await flushMicrotasks();

    t.cache.cancelarCalentamiento();
    await flushMicrotasks();

    expect(t.call(0).signal?.aborted).toBe(true);
    expect(t.calls).toHaveLength(1);
  });

  it("leaves a running warm-up alone when the new queue is too short to warm", async () => {
    const t = mount();
    t.cache.calentarCola(
      ["a", "b", "c"].map((id) => media(id)),
      () => false,
    );
    await flushMicrotasks();

    t.cache.calentarCola(
      ["x", "y"].map((id) => media(id)),
      () => false,
    );
    await flushMicrotasks();

    expect(t.calls).toHaveLength(1);
    expect(t.call(0).signal?.aborted).toBe(false);
  });

  it("replaces a running warm-up when a new queue arrives", async () => {
    const t = mount();
    t.cache.calentarCola(
      ["a", "b", "c", "d"].map((id) => media(id)),
      () => false,
    );
    await flushMicrotasks();

    t.cache.calentarCola(
      ["w", "x", "y"].map((id) => media(id)),
      () => false,
    );
    await flushMicrotasks();

    expect(t.call(0).signal?.aborted).toBe(true);
    expect(t.call(1)).toMatchObject({ url: media("y").ruta });
    expect(t.call(1).signal?.aborted).toBe(false);
    expect(t.calls).toHaveLength(2);
  });

  it("warns with the operation's name when the skip test throws", async () => {
    const t = mount();
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = new Error("índice raro");

    t.cache.calentarCola(
      ["a", "b", "c"].map((id) => media(id)),
      () => {
        throw error;
      },
    );
    await flushMicrotasks();

    expect(warning).toHaveBeenCalledWith("Falló calentarCola:", error);
    expect(t.calls).toHaveLength(0);
    warning.mockRestore();
  });
});

describe("MediaCache.releaseUnused", () => {
  /** Entry "a" stored, "b" and "c" refused by the store: played from copies of their bytes. */
  async function withBothKinds() {
    const t = mount({ a: bytes(1) });
    t.store.saveToDisk.mockRejectedValue(new Error("disco lleno"));
    const previous = [media("a"), page(0, ["b", "c"])];
    for (const entry of previous) {
      for (const a of archivosDeEntrada(entry)) {
        const result = t.cache.obtenerArchivo(entry, a, always);
        await flushMicrotasks();
        t.calls.at(-1)?.resolve(bytes(a.id.charCodeAt(0)));
        await result;
      }
    }
    const [copyB, copyC] = t.crearUrlLocal.mock.results.map((r) => r.value as string);
    return { t, copyB, copyC };
  }

  it("revokes only the copies it made, and only of media the new queue does not use", async () => {
    const { t, copyB, copyC } = await withBothKinds();
    expect(t.calls.map((l) => l.url.slice(-1))).toEqual(["b", "c"]);

    const withC = page(1, ["c"]);
    t.cache.releaseUnused([withC, media("d")]);

    expect(t.revokeLocalUrl.mock.calls).toEqual([[copyB]]);
    await t.cache.obtenerArchivo(withC, file(withC), always);
    expect(withC.widgets[1]?.rutaLocal).toBe(copyC);
    expect(t.calls).toHaveLength(2);
  });

  it("asks the host again for a released stored file that comes back, downloading nothing", async () => {
    const { t } = await withBothKinds();
    t.cache.releaseUnused([]);
    t.probe.mockClear();

    const returns = media("a");
    await expect(t.cache.obtenerArchivo(returns, file(returns), always)).resolves.toBe("ready");

    expect(probed(t.probe)).toEqual([video("a")]);
    expect(returns.rutaLocal).toBe(video("a"));
    expect(t.calls).toHaveLength(2);
  });

  it("uses the engine's blob revoker by default", async () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const { store, storedMedia } = fakeStore();
    store.saveToDisk.mockRejectedValue(new Error("disco lleno"));
    const downloader = fakeDownloader();
    const cache = new MediaCache({
      nativePlatform: store,
      storedMedia,
      descargarArchivo: downloader.descargarArchivo,
      crearUrlLocal: () => "blob:local/a",
    });
    const entry = media("a");
    const result = cache.obtenerArchivo(entry, file(entry), always);
    await flushMicrotasks();
    downloader.call(0).resolve(bytes(1));
    await result;

    cache.releaseUnused([]);

    expect(revoke).toHaveBeenCalledWith("blob:local/a");
    revoke.mockRestore();
  });
});
