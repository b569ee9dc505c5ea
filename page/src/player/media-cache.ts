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

/** The part of the host adapter the cache uses: the content store, keyed by media id. */
export interface ContentStore {
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Bytes | null>;
}

export interface MediaCacheOptions {
  nativePlatform: ContentStore;
  descargarArchivo: FileDownloader;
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

/** Local URLs, the content store and prefetching of media files for one player. */
export class MediaCache {
  private readonly store: ContentStore;
  private readonly download: FileDownloader;
  private readonly createUrl: LocalUrlFactory;
  private readonly revokeUrl: LocalUrlRevoker;

  private readonly onStored: (id: string) => void;

  private readonly localUrls = new Map<string, string>();
  /** Media ids whose file is known to be in the content store. */
  private readonly stored = new Set<string>();
  private readonly preloadsInFlight = new Map<string, Promise<Bytes>>();
  private nextPreload: AbortController | undefined;
  private warmUp: AbortController | undefined;

  constructor(options: MediaCacheOptions) {
    this.store = options.nativePlatform;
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

    const saved = await this.readFromStore(file.id);
    if (!isCurrent()) return "stale";
    if (saved) {
      this.asignarUrlLocal(entry, file, saved);
      return "ready";
    }

    let bytes: Bytes;
    try {
      bytes = await this.downloadToPlay(file, (received, total, slow) => {
        if (isCurrent()) onProgress?.(received, total, slow);
      });
    } catch {
      return isCurrent() ? "failed" : "stale";
    }
    // Stale bytes are neither stored nor assigned.
    if (!isCurrent()) return "stale";
    await this.writeToStore(file.id, bytes);
    if (!isCurrent()) return "stale";
    this.asignarUrlLocal(entry, file, bytes);
    return "ready";
  }

  /**
   * Writes the file's local URL into the entry (into every widget showing it on a page), making
   * the URL from `bytes` when the file has none yet. On any failure the entry keeps its S3 address.
   */
  asignarUrlLocal(entry: QueueItem, file: MediaFile, bytes?: Bytes | null): void {
    try {
      let url = this.localUrls.get(file.id);
      if (url === undefined) {
        if (!bytes) return;
        url = this.createUrl(bytes, tipoMime(file.tipo));
        this.localUrls.set(file.id, url);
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

        const saved = await this.readFromStore(file.id);
        if (signal.aborted) return;
        if (saved) {
          this.asignarUrlLocal(entry, file, saved);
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
        await this.writeToStore(file.id, bytes);
        if (signal.aborted) return;
        this.asignarUrlLocal(entry, file, bytes);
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
   * Revokes the local URLs of media that no entry of `cola` uses, so files of past queues do not
   * stay in memory; a released file that returns is read again from the content store.
   */
  releaseUnused(cola: readonly QueueItem[]): void {
    const inUse = mediaIds(cola);
    for (const [id, url] of this.localUrls) {
      if (inUse.has(id)) continue;
      this.localUrls.delete(id);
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

  /** A failed lookup counts as a miss. */
  private async readFromStore(id: string): Promise<Bytes | null> {
    let saved: Bytes | null;
    try {
      saved = await this.store.loadFromDisk(id);
    } catch {
      return null;
    }
    if (saved) this.noteStored(id);
    return saved;
  }

  /** A failed write only leaves the file out of the store. */
  private async writeToStore(id: string, bytes: Bytes): Promise<void> {
    try {
      await this.store.saveToDisk(id, bytes);
    } catch {
      // Downloaded again the next time it is needed.
      return;
    }
    this.noteStored(id);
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
