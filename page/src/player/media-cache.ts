import {
  archivosDeEntrada,
  isPageEntry,
  mediaIds,
  tipoMime,
  type MediaFile,
  type QueueItem,
} from "./content-model";
import type { DownloadProgress } from "./download";
import type { FileDownloader } from "./media-download";
import { SharedDownloads } from "./shared-downloads";
import type { StoredMedia } from "./stored-media";

export interface MediaCacheOptions {
  /** Where stored files play from, and whether the store holds one. */
  storedMedia: StoredMedia;
  /** Downloads a file into the content store. */
  descargarArchivo: FileDownloader;
  /** Told of each file the store was found to hold, or took, under its media id. */
  onStored?: (id: string) => void;
  /** Told of each file the store could not take (it plays from its own address). */
  onRefused?: (id: string) => void;
}

/** Whether the caller's work is still current. */
export type IsCurrent = () => boolean;

/** Whether the player has skipped the entry at an index. */
export type IsSkipped = (indice: number) => boolean;

/**
 * "ready": the file has its local URL in the entry; "stale": the caller's work stopped being
 * current and nothing more was done; "failed": the file could not be obtained.
 */
export type FileOutcome = "ready" | "stale" | "failed";

/** Local URLs, the content store and prefetching of media files for one player. */
export class MediaCache {
  private readonly storedMedia: StoredMedia;
  private readonly downloads: SharedDownloads;
  private readonly onStored: (id: string) => void;
  private readonly onRefused: (id: string) => void;

  /** Where each media id plays from: its store address, or its own when the store refused it. */
  private readonly localUrls = new Map<string, string>();
  /** Media ids whose file is known to be in the content store. */
  private readonly stored = new Set<string>();
  /** Media ids the store could not take, playing from their own addresses. */
  private readonly refused = new Set<string>();
  private nextPreload: AbortController | undefined;
  private warmUp: AbortController | undefined;

  constructor(options: MediaCacheOptions) {
    this.storedMedia = options.storedMedia;
    this.downloads = new SharedDownloads(options.descargarArchivo);
    this.onStored = options.onStored ?? (() => undefined);
    this.onRefused = options.onRefused ?? (() => undefined);
  }

  /** Whether the file of the media id is known to be in the content store. */
  isStored(id: string): boolean {
    return this.stored.has(id);
  }

  /** Whether the store could not take the file of the media id. */
  isRefused(id: string): boolean {
    return this.refused.has(id);
  }

  /**
   * After a clean-up of the store: only the files of `kept` are known to be there, and the files
   * the store refused get another try, since the clean-up may have made room for them.
   */
  forgetStoredExcept(kept: ReadonlySet<string>): void {
    for (const id of this.stored) {
      if (!kept.has(id)) this.stored.delete(id);
    }
    for (const id of this.refused) this.localUrls.delete(id);
    this.refused.clear();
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

    try {
      await this.downloadToPlay(file, (received, total, slow) => {
        if (isCurrent()) onProgress?.(received, total, slow);
      });
    } catch (error) {
      if (!isCurrent()) return "stale";
      // What support reads in the log when an entry cannot be obtained.
      warnFailure("obtenerArchivo")(error);
      return "failed";
    }
    if (!isCurrent()) return "stale";
    this.asignarUrlLocal(entry, file);
    return "ready";
  }

  /** Writes the file's local URL into the entry (into every widget showing it on a page). */
  asignarUrlLocal(entry: QueueItem, file: MediaFile): void {
    const url = this.localUrls.get(file.id);
    if (url === undefined) return;
    if (isPageEntry(entry)) {
      for (const widget of entry.widgets) {
        if (widget.mediaId === file.id) widget.rutaLocal = url;
      }
    } else {
      entry.rutaLocal = url;
    }
  }

  /** Fills the store and the local URLs for the entry's files, in order; never fails. */
  async precargarEntrada(entry: QueueItem, signal: AbortSignal): Promise<void> {
    try {
      for (const file of archivosDeEntrada(entry)) {
        if (signal.aborted) return;
        if (!this.localUrls.has(file.id)) {
          const stored = await this.findInStore(file, signal);
          if (signal.aborted) return;
          if (!stored) await this.fetchFile(file, file.ruta, signal);
          if (signal.aborted) return;
        }
        this.asignarUrlLocal(entry, file);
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
   * Forgets where media that no entry of `cola` uses play from; a file that returns is looked
   * up in the content store again (and one the store refused gets another try).
   */
  releaseUnused(cola: readonly QueueItem[]): void {
    const inUse = mediaIds(cola);
    for (const id of this.localUrls.keys()) {
      if (!inUse.has(id)) this.localUrls.delete(id);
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

  /** The primary address, then the fallback; shares a download of the file already under way. */
  private async downloadToPlay(file: MediaFile, onProgress: DownloadProgress): Promise<void> {
    try {
      await this.fetchFile(file, file.ruta, undefined, onProgress);
    } catch (error) {
      if (file.rutaRespaldo === undefined) throw error;
      await this.fetchFile(file, file.rutaRespaldo, undefined, onProgress);
    }
  }

  /** Downloads the file into the store; one the store could not take plays from `url`. */
  private async fetchFile(
    file: MediaFile,
    url: string,
    signal?: AbortSignal,
    onProgress?: DownloadProgress,
  ): Promise<void> {
    const result = await this.downloads.fetch({ id: file.id, url }, signal, onProgress);
    if (result === "stored") {
      this.playFromStore(file, this.storedMedia.address(file));
    } else if (!this.localUrls.has(file.id)) {
      // The engine streams it from there: no copy of a whole file in the page.
      this.localUrls.set(file.id, url);
      this.refused.add(file.id);
      this.tell(this.onRefused, "alRechazar", file.id);
    }
  }

  /** Asks the host whether it holds the file, without reading it; a stored file plays from there. */
  private async findInStore(file: MediaFile, signal?: AbortSignal): Promise<boolean> {
    const address = this.storedMedia.address(file);
    if (!(await this.storedMedia.holds(address, signal))) return false;
    this.playFromStore(file, address);
    return true;
  }

  private playFromStore(file: MediaFile, address: string): void {
    this.localUrls.set(file.id, address);
    this.refused.delete(file.id);
    this.stored.add(file.id);
    this.tell(this.onStored, "alAlmacenar", file.id);
  }

  private tell(listener: (id: string) => void, operation: string, id: string): void {
    try {
      listener(id);
    } catch (error) {
      warnFailure(operation)(error);
    }
  }
}

function warnFailure(operation: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operation}:`, error);
}
