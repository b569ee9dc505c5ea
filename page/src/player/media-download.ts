import type { PartialMediaState } from "../native-platform";
import type { BodyEnd, Bytes, DownloadProgress, OpenAnswer, RequestOpener } from "./download";
import { continuesPartial, outcomeBySize, validatorOf } from "./partial-download";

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
 * Downloads a media file into the content store, resuming what an earlier download kept. It
 * fails (the partial kept for the next try) when a request fails, ends short or receives nothing
 * within its limits; a request stopped by its overall limit after receiving bytes goes on at once.
 */
export type FileDownloader = (
  target: DownloadTarget,
  signal?: AbortSignal,
  onProgress?: DownloadProgress,
) => Promise<DownloadResult>;

/** Bytes handed to the host in one append: a few MiB in flight bound the memory of a download. */
export const PIECE_BYTES = 4 * 1024 * 1024;

export interface MediaDownloaderOptions {
  open: RequestOpener;
  store: PartialStore;
  /** Where a file that cannot be stored is told about; the console by default. */
  warn?: (message: string) => void;
}

/** The store is out of the picture for this file: it plays from its own address. */
class StoreRefused extends Error {}

export function createMediaDownloader(options: MediaDownloaderOptions): FileDownloader {
  const { open, store } = options;
  const warn = options.warn ?? ((message: string) => console.warn(message));

  return async (target, signal, onProgress) => {
    try {
      for (;;) {
        const kept = await storeCall(() => store.partialMedia(target.id));
        // A kill between the last piece and the completion leaves a whole partial.
        if (kept !== null && kept.size === kept.total && (await completes(target))) {
          return "stored";
        }
        const answer = await openContinuing(target, kept, signal);
        if (await receive(target, answer, onProgress)) return "stored";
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
   * The answer to read: the rest of the partial when the server continues the same object,
   * else the whole file (a partial that cannot be continued is dropped first).
   */
  async function openContinuing(
    target: DownloadTarget,
    kept: PartialMediaState | null,
    signal: AbortSignal | undefined,
  ): Promise<{ answer: OpenAnswer; partial: PartialMediaState }> {
    if (kept !== null && kept.size > 0 && kept.size < kept.total) {
      const answer = await open(target.url, { from: kept.size, signal });
      if (continuesPartial(kept, answer)) return { answer, partial: kept };
      await storeCall(() => store.discardPartialMedia(target.id));
      // A server without ranges, or another object: a 200 is the whole file already.
      if (answer.status === 200) return { answer, partial: await begin(target, answer) };
      answer.cancel();
    }
    const answer = await open(target.url, { signal });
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
    const total = answer.length;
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

  /** Reads the answer into the partial; true once the file is stored, false to ask again. */
  async function receive(
    target: DownloadTarget,
    { answer, partial }: { answer: OpenAnswer; partial: PartialMediaState },
    onProgress: DownloadProgress | undefined,
  ): Promise<boolean> {
    const writer = new PieceWriter(store, target.id, partial.size, partial.total);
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
    const size = await writer.flush();
    if (end === "limit") return false;
    const outcome = outcomeBySize(size, partial.total);
    if (outcome === "short") {
      throw new Error(`Descarga incompleta: ${size} de ${partial.total} bytes (${target.url})`);
    }
    // An overlong body never gets past the writer; anything else is complete.
    await store.completePartialMedia(target.id);
    return true;
  }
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
    if (this.size + this.filled + chunk.length > this.total) {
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
    const offset = this.size;
    this.inFlight = this.store.appendPartialMedia(this.id, offset, piece).then(
      (size) => {
        this.size = size;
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
