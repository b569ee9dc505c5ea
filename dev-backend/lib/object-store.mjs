// Buckets of objects, each backed by a file on disk or by bytes in memory.
import { createHash } from "node:crypto";
import { closeSync, openSync, readSync, statSync } from "node:fs";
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
  // Hashing a big file takes seconds: each file is read once for as long as it stays the same.
  #fileHashes = new Map();

  /** `source`: {file} (a path) or {body} (Buffer or text); `contentType` from the key when absent. */
  put(bucket, key, { file, body, contentType } = {}) {
    if (!bucket || !key) throw new Error("bucket and key are required");
    let object;
    if (file !== undefined) {
      const stat = statSync(file);
      object = {
        file,
        size: stat.size,
        // As S3 gives for a single-part upload: the MD5 of the bytes, in quotes.
        etag: `"${this.#fileMd5(file, stat)}"`,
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

  #fileMd5(path, stat) {
    const known = this.#fileHashes.get(path);
    if (known && known.size === stat.size && known.mtimeMs === stat.mtimeMs) return known.md5;
    const md5 = md5OfFile(path);
    this.#fileHashes.set(path, { size: stat.size, mtimeMs: stat.mtimeMs, md5 });
    return md5;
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

function md5OfFile(path) {
  const hash = createHash("md5");
  const buffer = Buffer.alloc(4 << 20);
  const fd = openSync(path, "r");
  try {
    for (let read; (read = readSync(fd, buffer, 0, buffer.length, null)) > 0;) {
      hash.update(buffer.subarray(0, read));
    }
  } finally {
    closeSync(fd);
  }
  return hash.digest("hex");
}
