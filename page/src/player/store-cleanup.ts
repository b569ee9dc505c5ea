import {
  mediaIds,
  normalizarContenido,
  type NormalizedContent,
  type QueueItem,
} from "./content-model";
import type { ContentStore } from "./content-store";

export const LAST_CONTENT_KEY = "ultimo-contenido-conocido";

/** The content store with the host's removal of media files that nothing uses any more. */
export interface CleanableStore extends ContentStore {
  removeUnusedMedia(keep: readonly string[]): Promise<number>;
}

/** The last-known content as stored; fails when the stored answer cannot be read as content. */
export function storedContent(bytes: Uint8Array): NormalizedContent {
  return normalizarContenido(storedResponse(bytes));
}

/** The backend's answer as the last-known content keeps it. */
export function storedResponse(bytes: Uint8Array): unknown {
  return JSON.parse(new TextDecoder().decode(bytes));
}

/**
 * Keeps the content store from growing with every content change: removes the stored media of
 * ids that neither the queue in play nor the last-known content (what plays offline after a
 * restart) use.
 */
export class StoreCleanup {
  constructor(private readonly store: CleanableStore) {}

  /**
   * Resolves to the ids kept once the host has removed the rest, or null when nothing was
   * removed: the last-known content could not be read (what it needs is then unknown), the
   * caller's work stopped being current, or the host failed. Never fails; failures are logged.
   */
  async clean(cola: readonly QueueItem[], isCurrent: () => boolean): Promise<Set<string> | null> {
    const toKeep = mediaIds(cola);
    try {
      const saved = await this.store.loadFromDisk(LAST_CONTENT_KEY);
      if (saved !== null) {
        for (const id of mediaIds(storedContent(saved).items)) toKeep.add(id);
      }
      // A newer content load keeps what it needs in its own clean-up.
      if (!isCurrent()) return null;
      await this.store.removeUnusedMedia([...toKeep]);
      return toKeep;
    } catch (error) {
      console.warn("Falló limpiarAlmacen:", error);
      return null;
    }
  }
}
