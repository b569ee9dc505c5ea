import type { PartialMediaState } from "../native-platform";
import type { BodyEnd, Bytes, DownloadProgress, OpenAnswer, RequestOpener } from "./download";
import {
  continuesPartial,
  outcomeBySize,
  parseContentRange,
  validatorOf,
} from "./partial-download";

/** The host's partial entries of the content store, as the downloader writes them. */
export interface PartialStore {
  partialMedia(id: string): Promise<PartialMediaState | null>;
  beginPartialMedia(id: string, total: number, validator: string): Promise<void>;
  appendPartialMedia(id: string, offset: number, piece: Bytes): Promise<number>;
  completePartialMedia(id: string): Promise<void>;
  discardPartialMedia(id: string): Promise<void>;
}

/** A media file to download: its media id (the store's key) and the address to ask. */
export interface DownloadTarget {
  readonly id: string;
  readonly url: string;
}

/**
 * "stored": the content store holds the file, complete and checked; "unstorable": the store
 * could not take it (no announced size, no room, a failed write), so it plays from its address.
 */
export type DownloadResult = "stored" | "unstorable";

/**
 * Downloads a media file into the content store, resuming what an earlier download kept, one
 * window of bytes a request. It fails (the partial kept for the next try) when a request fails,
 * ends short or receives nothing within its limits; a request stopped by its overall limit after
 * receiving bytes goes on at once.
 */
export type FileDownloader = (
  target: DownloadTarget,
  signal?: AbortSignal,
  onProgress?: DownloadProgress,
) => Promise<DownloadResult>;

/** Bytes handed to the host in one append: a few MiB in flight bound the memory of a download. */
export const PIECE_BYTES = 4 * 1024 * 1024;

/**
 * Bytes asked for in one request. The engine takes in a body as fast as the link brings it,
 * however slowly the page reads it: over a link faster than the host's writes, a request for the
 * whole file would hold most of it in the page's process.
 */
export const WINDOW_BYTES = 8 * 1024 * 1024;

export interface MediaDownloaderOptions {
  open: RequestOpener;
  store: PartialStore;
  /** Where a file that cannot be stored is told about; the console by default. */
  warn?: (message: string) => void;
  /** Bytes asked for in one request; `WINDOW_BYTES` by default. */
  windowBytes?: number;
}

/** The store is out of the picture for this file: it plays from its own address. */
class StoreRefused extends Error {}

export function createMediaDownloader(options: MediaDownloaderOptions): FileDownloader {
  const { open, store } = options;
  const warn = options.warn ?? ((message: string) => console.warn(message));
  const windowBytes = options.windowBytes ?? WINDOW_BYTES;

  return async (target, signal, onProgress) => {
    try {
      let next: Reading | null = null;
      for (;;) {
        let reading: Reading;
        if (next !== null) {
          reading = next;
        } else {
          const kept = await storeCall(() => store.partialMedia(target.id));
          // A kill between the last piece and the completion leaves a whole partial.
          if (kept !== null && kept.size === kept.total && (await completes(target))) {
            return "stored";
          }
          reading = await openContinuing(target, kept, signal);
        }
        const outcome = await receive(target, reading, signal, onProgress);
        if (outcome === "stored") return "stored";
        next = outcome;
      }
    } catch (error) {
      if (!(error instanceof StoreRefused)) throw error;
      warn(
        `No se guarda ${target.id} en el almacén; se reproduce desde ${target.url}: ${error.message}`,
      );
      return "unstorable";
    }
  };

  /**
   * The answer to read: the partial's next window when the server continues the same object,
   * else the file's first (a partial that cannot be continued is dropped first). A server without
   * ranges answers the whole file.
   */
  async function openContinuing(
    target: DownloadTarget,
    kept: PartialMediaState | null,
    signal: AbortSignal | undefined,
  ): Promise<Reading> {
    if (kept !== null && kept.size > 0 && kept.size < kept.total) {
      const answer = await open(target.url, { from: kept.size, to: windowEnd(kept), signal });
      if (continuesPartial(kept, answer)) return { answer, partial: kept };
      await storeCall(() => store.discardPartialMedia(target.id));
      // A server without ranges, or another object: a 200 is the whole file already.
      if (answer.status === 200) return { answer, partial: await begin(target, answer) };
      answer.cancel();
    }
    let answer = await open(target.url, { from: 0, to: windowBytes - 1, signal });
    // An empty object has no first byte to ask for, and a 206 whose Content-Range the page may
    // not read (a policy that does not expose it) announces no size: both come whole.
    if (answer.status === 416 || (answer.status === 206 && firstWindowTotal(answer) === null)) {
      answer.cancel();
      answer = await open(target.url, { signal });
    }
    return { answer, partial: await begin(target, answer) };
  }

  /** Whether the host took a whole partial as the stored file (it drops one that fails). */
  async function completes(target: DownloadTarget): Promise<boolean> {
    try {
      await store.completePartialMedia(target.id);
      return true;
    } catch {
      return false;
    }
  }

  /** A new partial for a whole-file answer; a failed answer fails the request. */
  async function begin(target: DownloadTarget, answer: OpenAnswer): Promise<PartialMediaState> {
    if (answer.status < 200 || answer.status > 299) {
      answer.cancel();
      throw new Error(`Descarga falló: ${answer.status} ${answer.statusText} (${target.url})`);
    }
    const total = answer.status === 206 ? firstWindowTotal(answer) : answer.length;
    if (total === null) {
      answer.cancel();
      throw new StoreRefused("el servidor no anuncia su tamaño");
    }
    const validator = validatorOf(answer.headers) ?? "";
    try {
      await storeCall(() => store.beginPartialMedia(target.id, total, validator));
    } catch (error) {
      answer.cancel();
      throw error;
    }
    return { size: 0, total, validator };
  }

  /** The last byte of the window that follows a partial of `state`. */
  function windowEnd(state: PartialMediaState): number {
    return Math.min(state.size + windowBytes, state.total) - 1;
  }

  /**
   * The window after a partial of `state`, asked for as soon as the current window's body is in,
   * while its last pieces are still being written: the link does not wait for the disk. Null when
   * the answer does not continue the partial (the object changed, ranges stopped): the partial is
   * then dealt with from the store once those writes are in, as a new download does.
   */
  async function openNextWindow(
    target: DownloadTarget,
    state: PartialMediaState,
    signal: AbortSignal | undefined,
  ): Promise<Reading | null> {
    const answer = await open(target.url, { from: state.size, to: windowEnd(state), signal });
    if (continuesPartial(state, answer)) return { answer, partial: state };
    answer.cancel();
    return null;
  }

  /**
   * Reads the answer into the partial: "stored" once the file is, else the reading of what is
   * still missing (null: ask the store where the partial ends, as a new download does).
   */
  async function receive(
    target: DownloadTarget,
    { answer, partial }: Reading,
    signal: AbortSignal | undefined,
    onProgress: DownloadProgress | undefined,
  ): Promise<"stored" | Reading | null> {
    const writer = new PieceWriter(store, target.id, partial.size, partial.total);
    const answerEnd = endOfAnswer(answer, partial);
    let end: BodyEnd;
    try {
      end = await answer.read(
        (chunk) => writer.add(chunk),
        (received, _length, slow) => onProgress?.(partial.size + received, partial.total, slow),
      );
    } catch (error) {
      // What arrived before the failure is the object's own: the next try starts after it.
      await writer.flush().catch(() => undefined);
      throw error;
    }
    if (end === "limit") {
      await writer.flush();
      return null;
    }
    // The next window is asked for while this one's last pieces are written.
    let next: Promise<Reading | null> | null = null;
    if (answer.status === 206 && writer.received === answerEnd && answerEnd < partial.total) {
      next = openNextWindow(target, { ...partial, size: answerEnd }, signal);
      // Awaited once this window is in; a failure before then is no unhandled one.
      next.catch(() => undefined);
    }
    const dropNext = (): void => {
      next?.then(
        (reading) => reading?.answer.cancel(),
        () => undefined,
      );
      next = null;
    };
    let size: number;
    try {
      size = await writer.flush();
    } catch (error) {
      dropNext();
      throw error;
    }
    if (size !== answerEnd) dropNext();
    // An answer that brings nothing of what is missing would be asked for again and again.
    const stalled = size === partial.size && size < partial.total;
    if (outcomeBySize(size, answerEnd) === "short" || stalled) {
      throw new Error(`Descarga incompleta: ${size} de ${partial.total} bytes (${target.url})`);
    }
    // An overlong body never gets past the writer; a whole window is followed by the next.
    if (size < partial.total) return next === null ? null : await next;
    await store.completePartialMedia(target.id);
    return "stored";
  }
}

/** An answer to read into the partial, and the partial as it stands before it. */
interface Reading {
  readonly answer: OpenAnswer;
  readonly partial: PartialMediaState;
}

/** The object's size a 206 to the first window announces; null unless it starts at byte 0. */
function firstWindowTotal(answer: OpenAnswer): number | null {
  const range = parseContentRange(answer.headers.get("content-range"));
  return range !== null && range.start === 0 ? range.total : null;
}

/** The partial's size once the whole body of `answer` is in. */
function endOfAnswer(answer: OpenAnswer, partial: PartialMediaState): number {
  const range =
    answer.status === 206 ? parseContentRange(answer.headers.get("content-range")) : null;
  if (range !== null) return range.end + 1;
  return partial.size + (answer.length ?? partial.total - partial.size);
}

/** Runs a store command; its failure means the store cannot take this file. */
async function storeCall<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (error) {
    throw new StoreRefused(error instanceof Error ? error.message : String(error));
  }
}

/**
 * Gathers chunks into pieces of `PIECE_BYTES` and appends them to the partial in order, one append
 * in flight while the next piece fills, so a download holds two pieces at most.
 */
class PieceWriter {
  private piece: Bytes = new Uint8Array(PIECE_BYTES);
  private spare: Bytes | null = new Uint8Array(PIECE_BYTES);
  private filled = 0;
  /** Bytes of the append in flight. */
  private sending = 0;
  private inFlight: Promise<void> = Promise.resolve();
  private failure: unknown = null;
  private discarded = false;

  constructor(
    private readonly store: PartialStore,
    private readonly id: string,
    private size: number,
    private readonly total: number,
  ) {}

  async add(chunk: Uint8Array): Promise<void> {
    if (this.received + chunk.length > this.total) {
      this.discarded = true;
      await this.inFlight.catch(() => undefined);
      await this.store.discardPartialMedia(this.id).catch(() => undefined);
      throw new Error(
        `La descarga de ${this.id} pasa de sus ${this.total} bytes anunciados: descartada`,
      );
    }
    let at = 0;
    while (at < chunk.length) {
      const taken = Math.min(chunk.length - at, PIECE_BYTES - this.filled);
      this.piece.set(chunk.subarray(at, at + taken), this.filled);
      this.filled += taken;
      at += taken;
      if (this.filled === PIECE_BYTES) await this.send();
    }
  }

  /** Bytes taken so far: the partial's size once every append is in. */
  get received(): number {
    return this.size + this.filled + this.sending;
  }

  /** Sends what is gathered and waits for every append; answers the partial's size. */
  async flush(): Promise<number> {
    if (this.discarded) return this.size;
    if (this.filled > 0) await this.send();
    await this.inFlight;
    this.rethrow();
    return this.size;
  }

  private async send(): Promise<void> {
    // The earlier piece must be in before this one, and its buffer free to fill again.
    await this.inFlight;
    this.rethrow();
    const piece = this.piece.subarray(0, this.filled);
    const buffer = this.piece;
    this.piece = this.spare ?? new Uint8Array(PIECE_BYTES);
    this.spare = null;
    this.filled = 0;
    this.sending = piece.length;
    const offset = this.size;
    this.inFlight = this.store.appendPartialMedia(this.id, offset, piece).then(
      (size) => {
        this.size = size;
        this.sending = 0;
        this.spare = buffer;
      },
      (error: unknown) => {
        this.failure = new StoreRefused(error instanceof Error ? error.message : String(error));
      },
    );
  }

  private rethrow(): void {
    if (this.failure !== null) throw this.failure;
  }
}
