import {
  systemClock,
  TimerScheduler,
  type Cancel,
  type Clock,
  type Scheduler,
} from "../common/scheduler";

/** File bytes backed by a plain ArrayBuffer, so the engine can wrap them in a Blob. */
export type Bytes = Uint8Array<ArrayBuffer>;

/** Bytes received so far, total announced by the server (null without one), slow link. */
export type DownloadProgress = (
  receivedBytes: number,
  bytesTotales: number | null,
  conexionLenta: boolean,
) => void;

export type FileDownloader = (
  url: string,
  limitMs?: number,
  signal?: AbortSignal,
  onProgress?: DownloadProgress,
) => Promise<Bytes>;

export type LocalUrlFactory = (bytes: Bytes, tipoMime: string) => string;

/** Gives back what `crearUrlLocal` holds for a URL. */
export type LocalUrlRevoker = (url: string) => void;

export const TOTAL_LIMIT_MS = 300_000;
export const IDLE_LIMIT_MS = 15_000;
export const SLOWNESS_WINDOW_MS = 3_000;
export const SLOWNESS_THRESHOLD_BYTES_PER_S = 20_480;

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface DownloadEnvironment {
  scheduler?: Scheduler;
  clock?: Clock;
  fetch?: Fetch;
}

/** A downloader bound to its timers, clock and fetch; `descargarArchivo` is the engine's own. */
export function createFileDownloader(environment: DownloadEnvironment = {}): FileDownloader {
  const scheduler = environment.scheduler ?? new TimerScheduler();
  const clock = environment.clock ?? systemClock;
  // Looked up per call, so the engine's fetch is the one in place at download time.
  const request: Fetch = environment.fetch ?? ((url, init) => globalThis.fetch(url, init));

  return async (url, limitMs = TOTAL_LIMIT_MS, signal, onProgress) => {
    const inner = new AbortController();
    // No reason given: every abort ends with the engine's own abort failure.
    const abort = (): void => inner.abort();

    const cancelTotalLimit = scheduler.despues(limitMs, abort);
    let cancelIdleLimit: Cancel = scheduler.despues(IDLE_LIMIT_MS, abort);
    const rearmIdleLimit = (): void => {
      cancelIdleLimit();
      cancelIdleLimit = scheduler.despues(IDLE_LIMIT_MS, abort);
    };

    if (signal?.aborted) abort();
    else signal?.addEventListener("abort", abort);

    let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
    let finished = false;
    try {
      const response = await untilAborted(
        request(url, { method: "GET", credentials: "omit", signal: inner.signal }),
        inner.signal,
      );
      if (!response.ok) {
        response.body?.cancel().catch(() => undefined);
        throw new Error(`Descarga falló: ${response.status} ${response.statusText} (${url})`);
      }
      const total = parseTotal(response.headers.get("content-length"));

      if (!response.body) {
        const bytes = new Uint8Array(await untilAborted(response.arrayBuffer(), inner.signal));
        onProgress?.(bytes.length, total ?? bytes.length, false);
        finished = true;
        return bytes;
      }

      reader = response.body.getReader();
      const chunks: Uint8Array[] = [];
      let received = 0;
      let windowStart = clock();
      let windowBytes = 0;
      let slow = false;
      for (;;) {
        const { done, value } = await untilAborted(reader.read(), inner.signal);
        if (done) break;
        rearmIdleLimit();
        received += value.length;
        chunks.push(value);
        const now = clock();
        const elapsed = now - windowStart;
        if (elapsed >= SLOWNESS_WINDOW_MS) {
          slow = (received - windowBytes) / (elapsed / 1000) < SLOWNESS_THRESHOLD_BYTES_PER_S;
          windowStart = now;
          windowBytes = received;
        }
        onProgress?.(received, total, slow);
      }
      finished = true;

      const bytes = new Uint8Array(received);
      let offset = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, offset);
        offset += chunk.length;
      }
      return bytes;
    } finally {
      cancelTotalLimit();
      cancelIdleLimit();
      signal?.removeEventListener("abort", abort);
      // A body left half read would keep its connection busy.
      if (reader && !finished) reader.cancel().catch(() => undefined);
    }
  };
}

/** The downloader on the engine's timers, clock and fetch. */
export const descargarArchivo: FileDownloader = createFileDownloader();

/** A blob URL serving the bytes with the given MIME type. */
export const crearUrlLocal: LocalUrlFactory = (bytes, tipoMime) =>
  URL.createObjectURL(new Blob([bytes], { type: tipoMime }));

export const revokeLocalUrl: LocalUrlRevoker = (url) => URL.revokeObjectURL(url);

function parseTotal(header: string | null): number | null {
  if (header === null || header === "") return null;
  const total = Number(header);
  return Number.isFinite(total) ? total : null;
}

/**
 * Settles with `promise`, or fails with the signal's abort failure as soon as it aborts, so an
 * abort ends the wait even when the engine's stream does not honour the signal.
 */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    promise.catch(() => undefined);
    return Promise.reject(signal.reason);
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = (): void => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}
