import { isPageEntry, type QueueItem } from "../player/content-model";

/** The fixed element of the player screen that shows a single item of this type. */
export type ItemElement = "video" | "audio" | "html" | "imagen";

export function itemElement(tipo: string): ItemElement {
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
export interface Preload {
  readonly element: "video" | "imagen";
  readonly url: string;
}

/**
 * What to make ready for the entry that plays next: its video or image, from its local URL only
 * (a remote address would be downloaded a second time). Audio, web pages and scene pages have
 * nothing to prepare.
 */
export function preloadOf(entry: QueueItem | null): Preload | null {
  if (entry === null || isPageEntry(entry) || !entry.rutaLocal) return null;
  const element = itemElement(entry.tipo);
  if (element !== "video" && element !== "imagen") return null;
  return { element, url: entry.rutaLocal };
}
