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

export const TOTAL_LIMIT_MS = 300_000;
export const IDLE_LIMIT_MS = 15_000;
export const SLOWNESS_WINDOW_MS = 3_000;
export const SLOWNESS_THRESHOLD_BYTES_PER_S = 20_480;

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface RequestOptions {
  /** Asks for the object from this byte on, with one `Range: bytes=<from>-` header. */
  readonly from?: number;
  /** With `from`: the last byte asked for (`Range: bytes=<from>-<to>`). */
  readonly to?: number;
  /** The overall limit of this request; 300 s when not given. */
  readonly limitMs?: number;
  readonly signal?: AbortSignal;
}

/**
 * How a body that was read ended: "ended" at its end, or "limit" when the overall limit stopped
 * it after bytes had arrived (the rest can be asked for at once: the link is working).
 */
export type BodyEnd = "ended" | "limit";

/** Receives the body chunk by chunk; the next chunk is read once its promise settles. */
export type ChunkSink = (chunk: Uint8Array) => void | Promise<void>;

/** An answer whose head has arrived; its body is read with `read` or given up with `cancel`. */
export interface OpenAnswer {
  readonly status: number;
  readonly statusText: string;
  readonly headers: Pick<Headers, "get">;
  /** The body's length as announced ("content-length"), or null without a usable one. */
  readonly length: number | null;
  /** Reads the body into `sink`, reporting (bytes of this body, its length, slow) per chunk. */
  read(sink: ChunkSink, onProgress?: DownloadProgress): Promise<BodyEnd>;
  /** Gives the body up and ends the request's limits. */
  cancel(): void;
}

/**
 * Sends one GET of a media address. It fails with the engine's abort failure when the caller
 * aborts, when no chunk arrives for 15 s (from the start, then from each chunk), or when the
 * overall limit passes before any byte of the body; with the engine's network failure otherwise.
 */
export type RequestOpener = (url: string, options?: RequestOptions) => Promise<OpenAnswer>;

export interface DownloadEnvironment {
  scheduler?: Scheduler;
  clock?: Clock;
  fetch?: Fetch;
}

/** A request opener bound to its timers, clock and fetch; the engine's own by default. */
export function createRequestOpener(environment: DownloadEnvironment = {}): RequestOpener {
  const scheduler = environment.scheduler ?? new TimerScheduler();
  const clock = environment.clock ?? systemClock;
  // Looked up per call, so the engine's fetch is the one in place at download time.
  const request: Fetch = environment.fetch ?? ((url, init) => globalThis.fetch(url, init));

  return async (url, options = {}) => {
    const limits = new RequestLimits(scheduler, options.limitMs ?? TOTAL_LIMIT_MS, options.signal);
    let response: Response;
    try {
      const headers: Record<string, string> =
        options.from === undefined ? {} : { Range: `bytes=${options.from}-${options.to ?? ""}` };
      response = await untilAborted(
        request(url, {
          method: "GET",
          credentials: "omit",
          headers,
          // The file goes to the content store; a second copy in the engine's cache is waste.
          cache: "no-store",
          signal: limits.signal,
        }),
        limits.signal,
      );
    } catch (error) {
      limits.end();
      throw error;
    }
    return new Answer(response, limits, clock);
  };
}

/** The overall and idle limits of one request, and the caller's signal, as one abort. */
class RequestLimits {
  private readonly inner = new AbortController();
  private readonly cancelTotal: Cancel;
  private cancelIdle: Cancel;
  private totalPassed = false;
  private ended = false;
  private readonly onCallerAbort = (): void => this.inner.abort();

  constructor(
    private readonly scheduler: Scheduler,
    limitMs: number,
    private readonly caller: AbortSignal | undefined,
  ) {
    // No reason given: every abort ends with the engine's own abort failure.
    this.cancelTotal = scheduler.despues(limitMs, () => {
      this.totalPassed = true;
      this.inner.abort();
    });
    this.cancelIdle = scheduler.despues(IDLE_LIMIT_MS, () => this.inner.abort());
    if (caller?.aborted) this.inner.abort();
    else caller?.addEventListener("abort", this.onCallerAbort);
  }

  get signal(): AbortSignal {
    return this.inner.signal;
  }

  /** Whether the abort came from the overall limit alone. */
  get stoppedByTotal(): boolean {
    return this.totalPassed && !this.caller?.aborted;
  }

  /** Stops the idle limit until `rearmIdle`. */
  pauseIdle(): void {
    this.cancelIdle();
  }

  rearmIdle(): void {
    if (this.ended) return;
    this.cancelIdle();
    this.cancelIdle = this.scheduler.despues(IDLE_LIMIT_MS, () => this.inner.abort());
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    this.cancelTotal();
    this.cancelIdle();
    this.caller?.removeEventListener("abort", this.onCallerAbort);
  }
}

class Answer implements OpenAnswer {
  readonly status: number;
  readonly statusText: string;
  readonly headers: Pick<Headers, "get">;
  readonly length: number | null;
  private reading = false;

  constructor(
    private readonly response: Response,
    private readonly limits: RequestLimits,
    private readonly clock: Clock,
  ) {
    this.status = response.status;
    this.statusText = response.statusText;
    this.headers = response.headers;
    this.length = parseLength(response.headers.get("content-length"));
  }

  async read(sink: ChunkSink, onProgress?: DownloadProgress): Promise<BodyEnd> {
    if (this.reading) throw new Error("The body of an answer is read once");
    this.reading = true;
    const { limits } = this;
    const body = this.response.body;
    let received = 0;
    let finished = false;
    let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
    try {
      if (!body) {
        const bytes = new Uint8Array(
          await untilAborted(this.response.arrayBuffer(), limits.signal),
        );
        await sink(bytes);
        onProgress?.(bytes.length, this.length ?? bytes.length, false);
        finished = true;
        return "ended";
      }

      reader = body.getReader();
      let windowStart = this.clock();
      let windowBytes = 0;
      let slow = false;
      for (;;) {
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await untilAborted(reader.read(), limits.signal);
        } catch (error) {
          if (limits.stoppedByTotal && received > 0) return "limit";
          throw error;
        }
        if (next.done) break;
        const chunk = next.value;
        // Time spent on our own writes is no silence of the link.
        limits.pauseIdle();
        received += chunk.length;
        await sink(chunk);
        limits.rearmIdle();
        const now = this.clock();
        const elapsed = now - windowStart;
        if (elapsed >= SLOWNESS_WINDOW_MS) {
          slow = (received - windowBytes) / (elapsed / 1000) < SLOWNESS_THRESHOLD_BYTES_PER_S;
          windowStart = now;
          windowBytes = received;
        }
        onProgress?.(received, this.length, slow);
      }
      finished = true;
      return "ended";
    } finally {
      limits.end();
      // A body left half read would keep its connection busy.
      if (!finished) reader?.cancel().catch(() => undefined);
    }
  }

  cancel(): void {
    this.limits.end();
    this.response.body?.cancel().catch(() => undefined);
  }
}

function parseLength(header: string | null): number | null {
  if (header === null || header.trim() === "") return null;
  const length = Number(header);
  return Number.isSafeInteger(length) && length >= 0 ? length : null;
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
