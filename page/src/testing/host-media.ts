import { vi } from "vitest";
import type { Fetch } from "../player/download";
import { storedMediaAt, type StoredMedia } from "../player/stored-media";

/** The Linux host's page location, and the media origin it answers stored files under. */
export const PAGE_LOCATION = { protocol: "quorvia:", host: "localhost" } as const;
export const MEDIA_ORIGIN = "quorvia://media.localhost";

/** The media address of a stored file, as the host answers it. */
export function mediaAddress(id: string, mimeType: string): string {
  return `${MEDIA_ORIGIN}/${id}?type=${encodeURIComponent(mimeType)}`;
}

/**
 * The host's media origin over the keys of a content store: 200 for a stored media id, 404 for
 * any other address. `fetch` records every request.
 */
export function hostMedia(store: ReadonlyMap<string, unknown>): {
  storedMedia: StoredMedia;
  fetch: ReturnType<typeof vi.fn<Fetch>>;
} {
  const fetch = vi.fn<Fetch>(async (url) => {
    const address = new URL(url);
    const id = decodeURIComponent(address.pathname.slice(1));
    const found = `${address.protocol}//${address.host}` === MEDIA_ORIGIN && store.has(id);
    return new Response(null, { status: found ? 200 : 404 });
  });
  return { storedMedia: storedMediaAt(PAGE_LOCATION, fetch), fetch };
}
