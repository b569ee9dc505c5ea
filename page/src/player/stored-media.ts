import { encodeSegment, tipoMime, type MediaFile } from "./content-model";
import type { Fetch } from "./download";

/** The parts of the page's location that name its origin. */
export interface PageLocation {
  readonly protocol: string;
  readonly host: string;
}

/**
 * The files of the host's content store, each answered by the host under its media address, so
 * that the engine reads them from disk as it plays them instead of through the command bridge.
 */
export interface StoredMedia {
  /** `<media origin>/<media id>?type=<MIME type>`. */
  address(file: Pick<MediaFile, "id" | "tipo">): string;
  /** Whether the host answers the address, asked without reading the file; a failure is a no. */
  holds(address: string, signal?: AbortSignal): Promise<boolean>;
}

/**
 * The host's media origin: the page's scheme with "media." before the page's host
 * ("quorvia://localhost" answers its media at "quorvia://media.localhost"). Built from the
 * scheme and host because a custom scheme's URL has no serialisable origin.
 */
export function mediaOriginOf(location: PageLocation): string {
  if (location.host === "") {
    throw new Error(
      `The page's address (${location.protocol}) has no host to derive a media origin from`,
    );
  }
  return `${location.protocol}//media.${location.host}`;
}

/** `StoredMedia` under the media origin of a page at `location`; `fetch` asks the host. */
export function storedMediaAt(location: PageLocation, fetch: Fetch): StoredMedia {
  const origin = mediaOriginOf(location);
  return {
    address: (file) =>
      `${origin}/${encodeSegment(file.id)}?type=${encodeURIComponent(tipoMime(file.tipo))}`,
    async holds(address, signal) {
      try {
        // Not from the engine's cache: a file stored since an earlier 404 must be found.
        const response = await fetch(address, {
          method: "HEAD",
          credentials: "omit",
          cache: "no-store",
          signal,
        });
        return response.status === 200;
      } catch {
        return false;
      }
    },
  };
}
