import {
  idsDeMedia,
  normalizarContenido,
  type NormalizedContent,
  type QueueItem,
} from "./content-model";
import type { AlmacenDeContenido } from "./media-cache";

export const CLAVE_ULTIMO_CONTENIDO = "ultimo-contenido-conocido";

/** The content store with the host's removal of media files that nothing uses any more. */
export interface AlmacenConLimpieza extends AlmacenDeContenido {
  removeUnusedMedia(keep: readonly string[]): Promise<number>;
}

/** The last-known content as stored; fails when the stored answer cannot be read as content. */
export function contenidoGuardado(bytes: Uint8Array): NormalizedContent {
  return normalizarContenido(JSON.parse(new TextDecoder().decode(bytes)));
}

/**
 * Keeps the content store from growing with every content change: removes the stored media of
 * ids that neither the queue in play nor the last-known content (what plays offline after a
 * restart) use.
 */
export class LimpiezaDelAlmacen {
  constructor(private readonly almacen: AlmacenConLimpieza) {}

  /**
   * Resolves to the ids kept once the host has removed the rest, or null when nothing was
   * removed: the last-known content could not be read (what it needs is then unknown), the
   * caller's work stopped being current, or the host failed. Never fails; failures are logged.
   */
  async limpiar(cola: readonly QueueItem[], esVigente: () => boolean): Promise<Set<string> | null> {
    const conservar = idsDeMedia(cola);
    try {
      const guardado = await this.almacen.loadFromDisk(CLAVE_ULTIMO_CONTENIDO);
      if (guardado !== null) {
        for (const id of idsDeMedia(contenidoGuardado(guardado).items)) conservar.add(id);
      }
      // A newer content load keeps what it needs in its own clean-up.
      if (!esVigente()) return null;
      await this.almacen.removeUnusedMedia([...conservar]);
      return conservar;
    } catch (error) {
      console.warn("Falló limpiarAlmacen:", error);
      return null;
    }
  }
}
