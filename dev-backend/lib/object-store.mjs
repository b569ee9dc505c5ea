// Buckets of objects, each backed by a file on disk or by bytes in memory.
import { createHash } from "node:crypto";
import { statSync } from "node:fs";
import { extname } from "node:path";

const TYPES = {
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".mp3": "audio/mpeg",
  ".m4a": "audio/mp4",
  ".ogg": "audio/ogg",
  ".wav": "audio/wav",
  ".html": "text/html; charset=utf-8",
  ".htm": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
};

export function contentTypeFor(name) {
  return TYPES[extname(name).toLowerCase()] ?? "application/octet-stream";
}

export class ObjectStore {
  #buckets = new Map();

  /** `source`: {file} (a path) or {body} (Buffer or text); `contentType` from the key when absent. */
  put(bucket, key, { file, body, contentType } = {}) {
    if (!bucket || !key) throw new Error("bucket and key are required");
    let object;
    if (file !== undefined) {
      const stat = statSync(file);
      object = {
        file,
        size: stat.size,
        etag: `"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`,
        lastModified: stat.mtime,
      };
    } else {
      const bytes = typeof body === "string" ? Buffer.from(body) : Buffer.from(body ?? []);
      object = {
        body: bytes,
        size: bytes.length,
        etag: `"${createHash("md5").update(bytes).digest("hex")}"`,
        lastModified: new Date(),
      };
    }
    object.contentType = contentType ?? contentTypeFor(key);
    if (!this.#buckets.has(bucket)) this.#buckets.set(bucket, new Map());
    this.#buckets.get(bucket).set(key, object);
    return { bucket, key, size: object.size, contentType: object.contentType };
  }

  get(bucket, key) {
    return this.#buckets.get(bucket)?.get(key) ?? null;
  }

  delete(bucket, key) {
    return this.#buckets.get(bucket)?.delete(key) ?? false;
  }

  list() {
    const objects = [];
    for (const [bucket, keys] of this.#buckets) {
      for (const [key, object] of keys) {
        objects.push({ bucket, key, size: object.size, contentType: object.contentType });
      }
    }
    return objects;
  }
}
