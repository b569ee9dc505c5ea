import { describe, expect, it, vi } from "vitest";
import { flushMicrotasks } from "../testing/fake-scheduler";
import { hostMedia, mediaAddress } from "../testing/host-media";
import {
  archivosDeEntrada,
  type MediaEntry,
  type PageEntry,
  type QueueItem,
} from "./content-model";
import type { DownloadProgress, Fetch } from "./download";
import { MediaCache, type FileOutcome } from "./media-cache";
import type { DownloadResult, DownloadTarget, FileDownloader } from "./media-download";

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

interface Call {
  target: DownloadTarget;
  signal: AbortSignal | undefined;
  onProgress: DownloadProgress | undefined;
  /** Ends the download: "stored" puts the file into the store first. */
  resolve: (result: DownloadResult) => void;
  fail: (error: unknown) => void;
}

/**
 * A downloader into `store` whose calls the test settles; like the real one, it fails when its
 * signal aborts.
 */
function fakeDownloader(store: Map<string, unknown>) {
  const calls: Call[] = [];
  const descargarArchivo: FileDownloader = (target, signal, onProgress) =>
    new Promise<DownloadResult>((resolve, fail) => {
      calls.push({
        target,
        signal,
        onProgress,
        resolve: (result) => {
          if (result === "stored") store.set(target.id, true);
          resolve(result);
        },
        fail,
      });
      const abort = () => fail(new DOMException("This operation was aborted", "AbortError"));
      if (signal?.aborted) abort();
      signal?.addEventListener("abort", abort);
    });
  const call = (i: number): Call => {
    const found = calls[i];
    if (!found) throw new Error(`no download ${i}; there were ${calls.length}`);
    return found;
  };
  /** The media ids downloaded, in order. */
  const ids = () => calls.map((c) => c.target.id);
  return { descargarArchivo, calls, call, ids };
}

/** The addresses the host was asked about. */
const probed = (probe: ReturnType<typeof vi.fn<Fetch>>) => probe.mock.calls.map(([url]) => url);

const video = (id: string) => mediaAddress(id, "video/mp4");
const image = (id: string) => mediaAddress(id, "image/jpeg");

/** A cache over a content store holding `storedIds`, answered by the host under its media origin. */
function mount(storedIds: string[] = [], onStored?: (id: string) => void) {
  const store = new Map<string, unknown>(storedIds.map((id) => [id, true]));
  const { storedMedia, fetch: probe } = hostMedia(store);
  const downloader = fakeDownloader(store);
  const stored = vi.fn<(id: string) => void>(onStored);
  const cache = new MediaCache({
    storedMedia,
    descargarArchivo: downloader.descargarArchivo,
    onStored: stored,
  });
  return { cache, store, probe, stored, ...downloader };
}

const always = () => true;

describe("MediaCache.obtenerArchivo", () => {
  it("downloads a file missing from the store into it and plays it from its media address", async () => {
    const t = mount();
    const entry = media("a");
    const reports: unknown[] = [];

    const result = t.cache.obtenerArchivo(entry, file(entry), always, (...r) => reports.push(r));
    await flushMicrotasks();
    expect(t.calls.map((c) => c.target)).toEqual([{ id: "a", url: entry.ruta }]);
    t.call(0).onProgress?.(2, 3, false);
    t.call(0).resolve("stored");

    await expect(result).resolves.toBe("ready");
    expect(reports).toEqual([[2, 3, false]]);
    expect(probed(t.probe)).toEqual([video("a")]);
    expect(entry.rutaLocal).toBe(video("a"));
    expect(t.cache.isStored("a")).toBe(true);
    expect(t.stored.mock.calls).toEqual([["a"]]);
  });

  it("plays a stored file from its media address, labelled by the file's type, without downloading it", async () => {
    const t = mount(["a"]);
    const entry = media("a", { tipo: "imagen" });

    await expect(t.cache.obtenerArchivo(entry, file(entry), always)).resolves.toBe("ready");

    expect(t.calls).toHaveLength(0);
    expect(entry.rutaLocal).toBe("quorvia://media.localhost/a?type=image%2Fjpeg");
    expect(t.cache.isStored("a")).toBe(true);
    expect(t.stored.mock.calls).toEqual([["a"]]);
  });

  it("reuses the address of a known id at once, without asking the host, even for stale work", async () => {
    const t = mount(["a"]);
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
    if (downloads > 0) t.call(0).resolve("stored");

    await expect(result).resolves.toBe("ready");
    expect(t.calls).toHaveLength(downloads);
    expect(entry.rutaLocal).toBe(video("a"));
  });

  it.each([
    ["its primary address", false],
    ["its fallback address, the primary having failed", true],
  ])(
    "plays a file the store could not take from %s, and keeps that address for the id",
    async (_testCase, primaryFails) => {
      const t = mount();
      const entry = media("a", { fallback: primaryFails });

      const result = t.cache.obtenerArchivo(entry, file(entry), always);
      await flushMicrotasks();
      if (primaryFails) {
        t.call(0).fail(new Error(`Descarga falló: 404 Not Found (${entry.ruta})`));
        await flushMicrotasks();
      }
      t.calls.at(-1)?.resolve("unstorable");

      await expect(result).resolves.toBe("ready");
      expect(entry.rutaLocal).toBe(primaryFails ? entry.rutaRespaldo : entry.ruta);
      expect(t.cache.isStored("a")).toBe(false);
      expect(t.stored).not.toHaveBeenCalled();

      t.probe.mockClear();
      const again = media("a");
      await expect(t.cache.obtenerArchivo(again, file(again), always)).resolves.toBe("ready");
      expect(again.rutaLocal).toBe(entry.rutaLocal);
      expect(t.probe).not.toHaveBeenCalled();
      expect(t.calls).toHaveLength(primaryFails ? 2 : 1);
    },
  );

  it.each<[FileOutcome, string, number, boolean, boolean]>([
    // outcome, stale from, checks passed, download ok, assigned
    ["stale", "after the store lookup", 0, true, false],
    ["stale", "after the download", 1, true, false],
    ["stale", "after a failed download", 1, false, false],
    ["failed", "never, with a failed download", 99, false, false],
    ["ready", "never", 99, true, true],
  ])(
    "answers %s when the work is found stale %s",
    async (expected, _testCase, currentTimes, ok, assigned) => {
      const t = mount();
      const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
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
        if (ok) t.call(0).resolve("stored");
        else t.call(0).fail(new Error("Descarga falló: 403 Forbidden (x)"));
      }

      await expect(result).resolves.toBe(expected);
      expect(entry.rutaLocal !== undefined).toBe(assigned);
      expect(t.calls).toHaveLength(currentTimes > 0 ? 1 : 0);
      // A file stored for work that went stale is not lost: the next one plays it.
      expect(t.cache.isStored("a")).toBe(currentTimes > 0 && ok);
      // Only a real failure is worth a line in the log.
      expect(warning).toHaveBeenCalledTimes(expected === "failed" ? 1 : 0);
      warning.mockRestore();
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
    t.call(0).resolve("stored");

    await expect(result).resolves.toBe("stale");
    expect(reports).toEqual([[10, 30, false]]);
  });

  it.each([
    ["with a fallback address", true, "ready"],
    ["without a fallback address", false, "failed"],
  ])("after a failed primary download, %s", async (_testCase, fallback, expected) => {
    const t = mount();
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const entry = media("a", { fallback });
    const reports: unknown[] = [];

    const result = t.cache.obtenerArchivo(entry, file(entry), always, (...r) => reports.push(r));
    await flushMicrotasks();
    t.call(0).onProgress?.(500, 1000, false);
    t.call(0).fail(new Error(`Descarga falló: 404 Not Found (${entry.ruta})`));
    await flushMicrotasks();
    if (fallback) {
      expect(t.call(1).target).toEqual({ id: "a", url: entry.rutaRespaldo });
      t.call(1).onProgress?.(100, 1000, false);
      t.call(1).resolve("stored");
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
    expect(t.cache.isStored("a")).toBe(fallback);
    warning.mockRestore();
  });

  it("gives one download's address to every widget of a page that shows the same media", async () => {
    const t = mount();
    const entry = page(0, ["a", "b", "a"]);
    expect(archivosDeEntrada(entry).map((a) => a.id)).toEqual(["a", "b"]);

    const results: Promise<FileOutcome>[] = [];
    for (const i of [0, 1]) {
      results.push(t.cache.obtenerArchivo(entry, file(entry, i), always));
      await flushMicrotasks();
      t.call(i).resolve("stored");
      await results[i];
    }

    await expect(Promise.all(results)).resolves.toEqual(["ready", "ready"]);
    expect(t.ids()).toEqual(["a", "b"]);
    expect(entry.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      image("a"),
      image("b"),
      image("a"),
    ]);
  });
});

describe("MediaCache sharing a prefetch with playback", () => {
  it.each([
    ["runs on", false],
    ["is cancelled under it", true],
  ])(
    "joins the running prefetch of the file, which keeps going when the prefetch %s",
    async (_testCase, cancelPrefetch) => {
      const t = mount();
      const next = media("a");
      const prefetched = t.cache.precargarSiguiente(next);
      await flushMicrotasks();
      t.call(0).onProgress?.(1, 4, false);

      const current = media("a");
      const reports: unknown[] = [];
      const result = t.cache.obtenerArchivo(current, file(current), always, (...r) =>
        reports.push(r),
      );
      await flushMicrotasks();
      if (cancelPrefetch) t.cache.cancelarPrecargaSiguiente();
      await flushMicrotasks();
      expect(t.call(0).signal?.aborted).toBe(false);
      t.call(0).onProgress?.(3, 4, false);
      t.call(0).resolve("stored");

      await expect(result).resolves.toBe("ready");
      // The report so far at once, then the rest.
      expect(reports).toEqual([
        [1, 4, false],
        [3, 4, false],
      ]);
      expect(t.calls).toHaveLength(1);
      expect(current.rutaLocal).toBe(video("a"));
      await expect(prefetched).resolves.toBe(!cancelPrefetch);
      expect(next.rutaLocal).toBe(cancelPrefetch ? undefined : video("a"));
    },
  );
});

describe("MediaCache.precargarEntrada", () => {
  it("fills the addresses of each file in order: known ones, then the store, then a download", async () => {
    const t = mount(["b"]);
    const previous = page(0, ["a"]);
    const prepared = t.cache.obtenerArchivo(previous, file(previous), always);
    await flushMicrotasks();
    t.call(0).resolve("stored");
    await prepared;
    t.probe.mockClear();

    const entry = page(1, ["a", "b", "c"]);
    const preload = t.cache.precargarEntrada(entry, new AbortController().signal);
    await flushMicrotasks();
    expect(probed(t.probe)).toEqual([image("b"), image("c")]);
    expect(t.calls.slice(1).map((c) => c.target)).toEqual([{ id: "c", url: `${S3}/p/c` }]);
    t.call(1).resolve("stored");
    await preload;

    expect(entry.widgets.map((w) => w.rutaLocal)).toEqual([
      undefined,
      image("a"),
      image("b"),
      image("c"),
    ]);
  });

  it("stops silently at a failed download, leaving the later files alone", async () => {
    const t = mount();
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const entry = page(0, ["a", "b"]);

    const preload = t.cache.precargarEntrada(entry, new AbortController().signal);
    await flushMicrotasks();
    t.call(0).fail(new Error("Descarga falló: 500 Internal Server Error (x)"));

    await expect(preload).resolves.toBeUndefined();
    expect(t.ids()).toEqual(["a"]);
    expect(probed(t.probe)).toEqual([image("a")]);
    expect(warning).not.toHaveBeenCalled();
    warning.mockRestore();
  });

  it.each([
    ["before it starts", "before", [], false],
    ["during the store probe", "probe", [], false],
    ["during the download", "download", ["a"], false],
    ["as the download puts the file into the store", "stored", ["a"], true],
  ])("stops when its signal is aborted %s", async (_testCase, when, downloaded, stored) => {
    const control = new AbortController();
    const t = mount([], () => {
      if (when === "stored") control.abort();
    });
    const probeSignals: unknown[] = [];
    t.probe.mockImplementation(async (_url, init) => {
      probeSignals.push(init.signal);
      if (when === "probe") control.abort();
      return new Response(null, { status: 404 });
    });
    const entry = page(0, ["a", "b"]);
    if (when === "before") control.abort();

    const preload = t.cache.precargarEntrada(entry, control.signal);
    await flushMicrotasks();
    if (when === "download") control.abort();
    if (when === "stored") t.call(0).resolve("stored");

    await expect(preload).resolves.toBeUndefined();
    expect(t.ids()).toEqual(downloaded);
    // Nobody else needs the download it started: it is stopped too.
    if (when === "download") expect(t.call(0).signal?.aborted).toBe(true);
    expect(entry.widgets.map((w) => w.rutaLocal)).toEqual([undefined, undefined, undefined]);
    // The probe is the prefetch's: it stops with it.
    expect(probeSignals.map((signal) => signal === control.signal)).toEqual(
      when === "before" ? [] : [true],
    );
    expect(t.cache.isStored("a")).toBe(stored);
  });
});

describe("MediaCache.precargarSiguiente", () => {
  it("aborts the running next-entry prefetch when asked for another entry", async () => {
    const t = mount();
    void t.cache.precargarSiguiente(media("a"));
    await flushMicrotasks();
    const b = media("b");
    void t.cache.precargarSiguiente(b);
    await flushMicrotasks();

    expect(t.call(0).signal?.aborted).toBe(true);
    expect(t.call(1).signal?.aborted).toBe(false);
    t.call(1).resolve("stored");
    await flushMicrotasks();
    expect(b.rutaLocal).toBe(video("b"));
    expect(t.cache.isStored("a")).toBe(false);
  });

  it.each([
    ["every file has its address", "ok", true],
    ["the store could not take a file", "unstorable", true],
    ["a download failed", "fail", false],
    ["another prefetch replaced it", "replaced", false],
    ["it was cancelled", "cancelled", false],
  ] as const)("answers whether the entry is ready: %s, %s", async (_testCase, as, expected) => {
    const t = mount(["a"]);
    const entry = page(0, ["a", "b"]);

    const ready = t.cache.precargarSiguiente(entry);
    await flushMicrotasks();
    if (as === "ok") t.call(0).resolve("stored");
    if (as === "unstorable") t.call(0).resolve("unstorable");
    if (as === "fail") t.call(0).fail(new Error("Descarga falló: 404 Not Found (b)"));
    if (as === "replaced") void t.cache.precargarSiguiente(media("c"));
    if (as === "cancelled") t.cache.cancelarPrecargaSiguiente();

    await expect(ready).resolves.toBe(expected);
  });

  it("is ready at once, asking nothing, for an entry whose files already have their addresses", async () => {
    const t = mount(["a"]);
    const single = media("a");
    await t.cache.obtenerArchivo(single, file(single), always);
    t.probe.mockClear();

    await expect(t.cache.precargarSiguiente(single)).resolves.toBe(true);

    expect(t.calls).toHaveLength(0);
    expect(t.probe).not.toHaveBeenCalled();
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
      t.call(i).resolve("stored");
    }
    await flushMicrotasks();

    expect(t.ids()).toEqual(ids);
    expect([...t.store.keys()]).toEqual(ids);
    expect(cola.map((entry) => entry.rutaLocal !== undefined)).toEqual(
      cola.map((entry) => ids.includes(entry.id)),
    );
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
    expect(t.ids()).toEqual(["c", "e"]);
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
    expect(t.call(1).target).toEqual({ id: "y", url: media("y").ruta });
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
  it.each([
    ["a released stored file is found in the store again", "a", [image("a")], [], image("a")],
    [
      "a released file the store could not take gets another download",
      "b",
      [image("b")],
      ["b"],
      image("b"),
    ],
    ["a file still in use keeps its address", "c", [], [], `${S3}/p/c`],
  ])(
    "forgets the media the new queue does not use: %s",
    async (_testCase, id, probes, ids, url) => {
      // "a" is in the store; "b" and "c" are not storable and play from their own addresses.
      const t = mount(["a"]);
      for (const entry of [page(0, ["a"]), page(1, ["b", "c"])]) {
        for (const f of archivosDeEntrada(entry)) {
          const result = t.cache.obtenerArchivo(entry, f, always);
          await flushMicrotasks();
          t.calls.at(-1)?.resolve("unstorable");
          await result;
        }
      }
      expect(t.ids()).toEqual(["b", "c"]);

      t.cache.releaseUnused([page(2, ["c"]), media("d")]);
      t.probe.mockClear();
      const returns = page(3, [id]);
      const result = t.cache.obtenerArchivo(returns, file(returns), always);
      await flushMicrotasks();
      if (ids.length > 0) t.call(2).resolve("stored");

      await expect(result).resolves.toBe("ready");
      expect(probed(t.probe)).toEqual(probes);
      expect(t.ids().slice(2)).toEqual(ids);
      expect(returns.widgets[1]?.rutaLocal).toBe(url);
    },
  );
});
