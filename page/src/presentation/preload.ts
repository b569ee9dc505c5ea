import { esEntradaPagina, type QueueItem } from "../player/content-model";

/** The fixed element of the player screen that shows a single item of this type. */
export type ElementoDeItem = "video" | "audio" | "html" | "imagen";

export function elementoDeItem(tipo: string): ElementoDeItem {
  switch (tipo) {
    case "video":
    case "audio":
      return tipo;
    case "html":
    case "url":
      return "html";
    default:
      return "imagen";
  }
}

/** What to load ahead of its turn into the hidden twin of a video or image element. */
export interface Precarga {
  readonly elemento: "video" | "imagen";
  readonly url: string;
}

/**
 * What to make ready for the entry that plays next: its video or image, from its local URL only
 * (a remote address would be downloaded a second time). Audio, web pages and scene pages have
 * nothing to prepare.
 */
export function precargaDe(entrada: QueueItem | null): Precarga | null {
  if (entrada === null || esEntradaPagina(entrada) || !entrada.rutaLocal) return null;
  const elemento = elementoDeItem(entrada.tipo);
  if (elemento !== "video" && elemento !== "imagen") return null;
  return { elemento, url: entrada.rutaLocal };
}
