import {
  archivosDeEntrada,
  isPageEntry,
  mediaIds,
  tipoMime,
  type MediaFile,
  type QueueItem,
} from "./content-model";
import {
  revokeLocalUrl,
  type Bytes,
  type LocalUrlFactory,
  type FileDownloader,
  type DownloadProgress,
  type LocalUrlRevoker,
} from "./download";
import type { StoredMedia } from "./stored-media";

/** The part of the host adapter the player uses: the content store, keyed by media id. */
export interface ContentStore {
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Bytes | null>;
}

export interface MediaCacheOptions {
  /** Media are only saved: the host answers stored ones under their media addresses. */
  nativePlatform: Pick<ContentStore, "saveToDisk">;
  /** Where stored files play from, and whether the store holds one. */
  storedMedia: StoredMedia;
  descargarArchivo: FileDownloader;
  /** Only for a downloaded file that could not be stored, so that it still plays. */
  crearUrlLocal: LocalUrlFactory;
  /** Must release what `crearUrlLocal` made; the engine's blob revoker by default. */
  revokeLocalUrl?: LocalUrlRevoker;
  /** Told of each file the store was found to hold, or took, under its media id. */
  onStored?: (id: string) => void;
}

/** Whether the caller's work is still current. */
export type IsCurrent = () => boolean;

/** Whether the player has skipped the entry at an index. */
export type IsSkipped = (indice: number) => boolean;

/**
 * "ready": the file has its local URL in the entry; "stale": the caller's work stopped being
 * current and nothing more was done; "failed": no bytes could be obtained.
 */
export type FileOutcome = "ready" | "stale" | "failed";

/** A file's local URL; `made`: a copy of its bytes that `crearUrlLocal` made and must be revoked. */
interface LocalUrl {
  readonly url: string;
  readonly made: boolean;
}

/** Local URLs, the content store and prefetching of media files for one player. */
export class MediaCache {
  private readonly store: Pick<ContentStore, "saveToDisk">;
  private readonly storedMedia: StoredMedia;
  private readonly download: FileDownloader;
  private readonly createUrl: LocalUrlFactory;
  private readonly revokeUrl: LocalUrlRevoker;

  private readonly onStored: (id: string) => void;

  private readonly localUrls = new Map<string, LocalUrl>();
  /** Media ids whose file is known to be in the content store. */
  private readonly stored = new Set<string>();
  private readonly preloadsInFlight = new Map<string, Promise<Bytes>>();
  private nextPreload: AbortController | undefined;
  private warmUp: AbortController | undefined;

  constructor(options: MediaCacheOptions) {
    this.store = options.nativePlatform;
    this.storedMedia = options.storedMedia;
    this.download = options.descargarArchivo;
    this.createUrl = options.crearUrlLocal;
    this.revokeUrl = options.revokeLocalUrl ?? revokeLocalUrl;
    this.onStored = options.onStored ?? (() => undefined);
  }

  /** Whether the file of the media id is known to be in the content store. */
  isStored(id: string): boolean {
    return this.stored.has(id);
  }

  /** After a clean-up of the store: only the files of `kept` are known to be there. */
  forgetStoredExcept(kept: ReadonlySet<string>): void {
    for (const id of this.stored) {
      if (!kept.has(id)) this.stored.delete(id);
    }
  }

  /** Makes one file of the entry playable: local URL, else content store, else download. */
  async obtenerArchivo(
    entry: QueueItem,
    file: MediaFile,
    isCurrent: IsCurrent,
    onProgress?: DownloadProgress,
  ): Promise<FileOutcome> {
    if (this.localUrls.has(file.id)) {
      this.asignarUrlLocal(entry, file);
      return "ready";
    }

    const stored = await this.findInStore(file);
    if (!isCurrent()) return "stale";
    if (stored) {
      this.asignarUrlLocal(entry, file);
      return "ready";
    }

    let bytes: Bytes;
    try {
      bytes = await this.downloadToPlay(file, (received, total, slow) => {
        if (isCurrent()) onProgress?.(received, total, slow);
      });
    } catch (error) {
      if (!isCurrent()) return "stale";
      // What support reads in the log when an entry cannot be obtained.
      warnFailure("obtenerArchivo")(error);
      return "failed";
    }
    // Stale bytes are neither stored nor assigned.
    if (!isCurrent()) return "stale";
    const saved = await this.writeToStore(file, bytes);
    if (!isCurrent()) return "stale";
    this.asignarUrlLocal(entry, file, saved ? null : bytes);
    return "ready";
  }

  /**
   * Writes the file's local URL into the entry (into every widget showing it on a page), making
   * a copy from `bytes` when the file has none yet: for a file the store could not take. On any
   * failure the entry keeps its S3 address.
   */
  asignarUrlLocal(entry: QueueItem, file: MediaFile, bytes?: Bytes | null): void {
    try {
      let url = this.localUrls.get(file.id)?.url;
      if (url === undefined) {
        if (!bytes) return;
        url = this.createUrl(bytes, tipoMime(file.tipo));
        this.localUrls.set(file.id, { url, made: true });
      }
      if (isPageEntry(entry)) {
        for (const widget of entry.widgets) {
          if (widget.mediaId === file.id) widget.rutaLocal = url;
        }
      } else {
        entry.rutaLocal = url;
      }
    } catch {
      // Presentation falls back to `ruta`.
    }
  }

  /** Fills the store and the local URLs for the entry's files, in order; never fails. */
  async precargarEntrada(entry: QueueItem, signal: AbortSignal): Promise<void> {
    try {
      for (const file of archivosDeEntrada(entry)) {
        if (signal.aborted) return;
        if (this.localUrls.has(file.id)) {
          this.asignarUrlLocal(entry, file);
          continue;
        }

        const stored = await this.findInStore(file, signal);
        if (signal.aborted) return;
        if (stored) {
          this.asignarUrlLocal(entry, file);
          continue;
        }

        // Registered so that a download for playback of the same file can share it.
        const download = this.download(file.ruta, undefined, signal);
        this.preloadsInFlight.set(file.id, download);
        let bytes: Bytes;
        try {
          bytes = await download;
        } catch {
          return;
        } finally {
          if (this.preloadsInFlight.get(file.id) === download) {
            this.preloadsInFlight.delete(file.id);
          }
        }

        if (signal.aborted) return;
        const saved = await this.writeToStore(file, bytes);
        if (signal.aborted) return;
        this.asignarUrlLocal(entry, file, saved ? null : bytes);
      }
    } catch {
      // A prefetch leaves no trace: the entry is prepared later for playback.
    }
  }

  /**
   * Replaces the running prefetch of the next entry with one of `entry`. Nobody needs to await
   * it; it answers whether every file of the entry ended up with its local URL while this
   * prefetch was still the current one (false once replaced or cancelled).
   */
  async precargarSiguiente(entry: QueueItem): Promise<boolean> {
    this.nextPreload?.abort();
    const control = new AbortController();
    this.nextPreload = control;
    try {
      await this.precargarEntrada(entry, control.signal);
    } catch (error) {
      warnFailure("precargarSiguiente")(error);
      return false;
    }
    return (
      !control.signal.aborted &&
      archivosDeEntrada(entry).every((file) => this.localUrls.has(file.id))
    );
  }

  cancelarPrecargaSiguiente(): void {
    this.nextPreload?.abort();
    this.nextPreload = undefined;
  }

  /**
   * Prefetches a new queue from index 2 on, one entry at a time (0 is being prepared, 1 is the
   * next-entry prefetch's); not awaited.
   */
  calentarCola(cola: readonly QueueItem[], isSkipped: IsSkipped): void {
    if (cola.length <= 2) return;
    this.warmUp?.abort();
    const control = new AbortController();
    this.warmUp = control;
    this.warm(cola, isSkipped, control.signal).catch(warnFailure("calentarCola"));
  }

  cancelarCalentamiento(): void {
    this.warmUp?.abort();
    this.warmUp = undefined;
  }

  /**
   * Forgets the local URLs of media that no entry of `cola` uses, revoking the copies
   * `crearUrlLocal` made so files of past queues do not stay in memory; a file that returns is
   * looked up in the content store again.
   */
  releaseUnused(cola: readonly QueueItem[]): void {
    const inUse = mediaIds(cola);
    for (const [id, { url, made }] of this.localUrls) {
      if (inUse.has(id)) continue;
      this.localUrls.delete(id);
      if (!made) continue;
      try {
        this.revokeUrl(url);
      } catch {
        // Nothing more can be done about it; the map no longer hands it out.
      }
    }
  }

  private async warm(
    cola: readonly QueueItem[],
    isSkipped: IsSkipped,
    signal: AbortSignal,
  ): Promise<void> {
    for (let indice = 2; indice < cola.length; indice += 1) {
      if (signal.aborted) return;
      const entry = cola[indice];
      if (entry === undefined || isSkipped(indice)) continue;
      await this.precargarEntrada(entry, signal);
    }
  }

  /** Shares a prefetch already downloading the file, else the primary, then the fallback. */
  private async downloadToPlay(file: MediaFile, onProgress: DownloadProgress): Promise<Bytes> {
    const preload = this.preloadsInFlight.get(file.id);
    if (preload) {
      try {
        return await preload;
      } catch {
        // An aborted or failed prefetch: download it ourselves.
      }
    }
    try {
      return await this.download(file.ruta, undefined, undefined, onProgress);
    } catch (error) {
      if (file.rutaRespaldo === undefined) throw error;
      return await this.download(file.rutaRespaldo, undefined, undefined, onProgress);
    }
  }

  /** Asks the host whether it holds the file, without reading it; a stored file plays from there. */
  private async findInStore(file: MediaFile, signal?: AbortSignal): Promise<boolean> {
    const address = this.storedMedia.address(file);
    if (!(await this.storedMedia.holds(address, signal))) return false;
    this.playFromStore(file, address);
    return true;
  }

  /** A failed write only leaves the file out of the store; answers whether it is there. */
  private async writeToStore(file: MediaFile, bytes: Bytes): Promise<boolean> {
    try {
      await this.store.saveToDisk(file.id, bytes);
    } catch {
      // It plays from a copy of its bytes, and is downloaded again once that copy is released.
      return false;
    }
    this.playFromStore(file, this.storedMedia.address(file));
    return true;
  }

  private playFromStore(file: MediaFile, address: string): void {
    // A copy made earlier, when the store refused the file, stays until released.
    if (!this.localUrls.has(file.id)) this.localUrls.set(file.id, { url: address, made: false });
    this.noteStored(file.id);
  }

  private noteStored(id: string): void {
    this.stored.add(id);
    try {
      this.onStored(id);
    } catch (error) {
      warnFailure("alAlmacenar")(error);
    }
  }
}

function warnFailure(operation: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operation}:`, error);
}
