// Content the real-program tests and benchmarks assign: a pixel image item that ends on time, and
// a page that hangs whatever shows it.
import { randomUUID } from "node:crypto";

export const BUCKET = "quorvia-produccion";

// One black pixel: what the images show does not matter, only when they end.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==",
  "base64",
);

// Spins for ever a second after its first paint, once the entry has been reported playing.
export const SPINNING_PAGE =
  '<!doctype html><body style="background:#345;color:#fff"><p>spinning</p><script>' +
  "requestAnimationFrame(() => setTimeout(() => { for (;;) {} }, 1000));</script>";

/** Puts the pixel at `<folder>/punto.png` in the backend's bucket. */
export function putPixel(backend, folder) {
  backend.putObject(BUCKET, `${folder}/punto.png`, { body: PIXEL, contentType: "image/png" });
}

/** A 3 s image item showing the pixel of `folder`, with a media id of its own. */
export const pixelItem = (orden, folder) => ({
  mulUuid: randomUUID(),
  bucket: BUCKET,
  path: folder,
  key: "punto.png",
  nombre: `punto ${orden}`,
  tipo: "imagen",
  duracionSeg: 3,
  orden,
});
