// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PartialMediaState } from "../native-platform";
import type { BodyEnd, Bytes, ChunkSink, OpenAnswer, RequestOptions } from "./download";
import {
  createMediaDownloader,
  PIECE_BYTES,
  WINDOW_BYTES,
  type PartialStore,
} from "./media-download";

const URL_A = "https://quorvia-produccion.s3.example/videos/a.mp4";
const ETAG = '"0123456789abcdef0123456789abcdef"';

/** The host's partial entries as the host keeps them: appends in order, completion by size. */
class HostStore implements PartialStore {
  readonly partials = new Map<string, { bytes: Bytes; total: number; validator: string }>();
  readonly stored = new Map<string, Bytes>();
  readonly appendSizes: number[] = [];
  appendsInFlight = 0;
  maxAppendsInFlight = 0;
  refuseBegin: string | null = null;
  failAppendAt: number | null = null;

  async partialMedia(id: string): Promise<PartialMediaState | null> {
    const partial = this.partials.get(id);
    return partial
      ? { size: partial.bytes.length, total: partial.total, validator: partial.validator }
      : null;
  }

  async beginPartialMedia(id: string, total: number, validator: string): Promise<void> {
    if (this.refuseBegin !== null) throw new Error(this.refuseBegin);
    this.partials.set(id, { bytes: new Uint8Array(0), total, validator });
  }

  async appendPartialMedia(id: string, offset: number, piece: Bytes): Promise<number> {
    this.appendsInFlight += 1;
    this.maxAppendsInFlight = Math.max(this.maxAppendsInFlight, this.appendsInFlight);
    this.appendSizes.push(piece.length);
    // The host answers later than the page sends.
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.appendsInFlight -= 1;
    const partial = this.partials.get(id);
    if (!partial) throw new Error(`no hay descarga parcial de ${id}`);
    if (offset !== partial.bytes.length) throw new Error("offset fuera de lugar");
    if (this.failAppendAt !== null && offset >= this.failAppendAt) throw new Error("disco lleno");
    const grown = new Uint8Array(partial.bytes.length + piece.length);
    grown.set(partial.bytes);
    grown.set(piece, partial.bytes.length);
    partial.bytes = grown;
    return grown.length;
  }

  async completePartialMedia(id: string): Promise<void> {
    const partial = this.partials.get(id);
    if (!partial) throw new Error(`no hay descarga parcial de ${id}`);
    if (partial.bytes.length !== partial.total) throw new Error("tiene menos bytes");
    this.stored.set(id, partial.bytes);
    this.partials.delete(id);
  }

  async discardPartialMedia(id: string): Promise<void> {
    this.partials.delete(id);
  }

  /** A partial of the first `size` bytes of `source`, as an interrupted download leaves it. */
  keep(id: string, source: Bytes, size: number, validator = ETAG): void {
    this.partials.set(id, {
      bytes: source.slice(0, size),
      total: source.length,
      validator,
    });
  }
}

/** How the server answers one request: what it sends and how the body ends. */
interface Reply {
  status: number;
  headers: Record<string, string>;
  body: Bytes;
  /** "cut": the connection breaks after the body; "limit": the overall limit stops it there. */
  end?: "ended" | "cut" | "limit";
}

type Server = (from: number | undefined, to: number | undefined) => Reply;

/** An object served with ranges, as S3 does, each reply shaped by `shape` (by request number). */
function s3Object(source: Bytes, shape: (reply: Reply, n: number) => Reply = (r) => r): Server {
  let n = 0;
  return (from, to) => {
    n += 1;
    const start = from ?? 0;
    const end = Math.min(to ?? source.length - 1, source.length - 1);
    const reply: Reply =
      from === undefined
        ? {
            status: 200,
            headers: { "content-length": String(source.length), etag: ETAG },
            body: source,
          }
        : start >= source.length
          ? { status: 416, headers: {}, body: new Uint8Array(0) }
          : {
              status: 206,
              headers: {
                "content-length": String(end + 1 - start),
                "content-range": `bytes ${start}-${end}/${source.length}`,
                etag: ETAG,
              },
              body: source.subarray(start, end + 1),
            };
    return shape(reply, n);
  };
}

/** What a request asked for: the first and last byte of its range, or "whole" without one. */
type Asked = readonly [number, number | undefined] | "whole";

/** The request for the first window, which a download without a partial starts with. */
const FIRST_WINDOW: Asked = [0, WINDOW_BYTES - 1];

/** A request opener over `server`, sending each body in chunks of `chunk` bytes. */
function opener(server: Server, chunk = 64 * 1024) {
  const requests: Asked[] = [];
  const open = async (_url: string, options: RequestOptions = {}): Promise<OpenAnswer> => {
    requests.push(options.from === undefined ? "whole" : [options.from, options.to]);
    const reply = server(options.from, options.to);
    const length = reply.headers["content-length"];
    return {
      status: reply.status,
      statusText: reply.status === 404 ? "Not Found" : "",
      headers: new Headers(reply.headers),
      length: length === undefined ? null : Number(length),
      cancel: () => undefined,
      async read(sink: ChunkSink, onProgress): Promise<BodyEnd> {
        for (let at = 0; at < reply.body.length; at += chunk) {
          const piece = reply.body.subarray(at, at + chunk);
          await sink(piece);
          onProgress?.(at + piece.length, null, false);
        }
        if (reply.end === "cut") throw new TypeError("network error");
        return reply.end === "limit" ? "limit" : "ended";
      },
    };
  };
  return { open, requests };
}

/** Whole-array equality; the matcher's element walk is far too slow for files of megabytes. */
function sameBytes(actual: Bytes | undefined, expected: Bytes): boolean {
  return actual !== undefined && Buffer.from(actual).equals(Buffer.from(expected));
}

function source(size: number): Bytes {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + (i >> 11)) & 0xff;
  return bytes;
}

function mount(server: Server, store = new HostStore(), windowBytes?: number) {
  const { open, requests } = opener(server);
  const warnings: string[] = [];
  const download = createMediaDownloader({
    open,
    store,
    warn: (m) => warnings.push(m),
    windowBytes,
  });
  return { store, requests, warnings, download };
}

const MiB = 1024 * 1024;
const file7 = source(7 * MiB);
/** The request for the rest of file7 after a partial of 3 MiB. */
const REST: Asked = [3 * MiB, 7 * MiB - 1];

describe("createMediaDownloader", () => {
  it("streams a file into the store in pieces of at most 4 MiB, one append in flight", async () => {
    const file = source(10 * MiB + 123);
    const t = mount(s3Object(file));
    const reports: number[] = [];
    const result = await t.download({ id: "a", url: URL_A }, undefined, (received, total) => {
      expect(total).toBe(file.length);
      reports.push(received);
    });
    expect(t.warnings).toEqual([]);
    expect(result).toBe("stored");
    expect(sameBytes(t.store.stored.get("a"), file)).toBe(true);
    expect(t.requests).toEqual([FIRST_WINDOW, [WINDOW_BYTES, file.length - 1]]);
    expect(Math.max(...t.store.appendSizes)).toBe(PIECE_BYTES);
    expect(t.store.maxAppendsInFlight).toBe(1);
    expect(reports.at(-1)).toBe(file.length);
  });

  it.each<[string, number, (reply: Reply, n: number) => Reply, Asked[]]>([
    [
      "asks for a file larger than a window one window at a time",
      10 * MiB + 123,
      (r) => r,
      [
        [0, 3 * MiB - 1],
        [3 * MiB, 6 * MiB - 1],
        [6 * MiB, 9 * MiB - 1],
        [9 * MiB, 10 * MiB + 122],
      ],
    ],
    ["asks for a file of exactly one window once", 3 * MiB, (r) => r, [[0, 3 * MiB - 1]]],
    // No first byte to ask for: the object is then asked for whole.
    [
      "takes an empty file whole after the first window's 416",
      0,
      (r) => r,
      [[0, 3 * MiB - 1], "whole"],
    ],
    [
      "takes the file whole when the first window's Content-Range cannot be read",
      5 * MiB,
      (r, n) => (n === 1 ? { ...r, headers: { "content-length": String(3 * MiB) } } : r),
      [[0, 3 * MiB - 1], "whole"],
    ],
    [
      "reads a server without ranges from its first answer",
      5 * MiB,
      (r) =>
        r.status === 206
          ? {
              status: 200,
              headers: { "content-length": String(5 * MiB), etag: ETAG },
              body: source(5 * MiB),
            }
          : r,
      [[0, 3 * MiB - 1]],
    ],
  ])("%s", async (_name, size, shape, expectedRequests) => {
    const file = source(size);
    const t = mount(s3Object(file, shape), new HostStore(), 3 * MiB);
    const reports: number[] = [];
    expect(await t.download({ id: "a", url: URL_A }, undefined, (r) => reports.push(r))).toBe(
      "stored",
    );
    expect(sameBytes(t.store.stored.get("a"), file)).toBe(true);
    expect(t.requests).toEqual(expectedRequests);
    expect(Math.max(0, ...t.store.appendSizes)).toBeLessThanOrEqual(PIECE_BYTES);
    expect(reports.at(-1) ?? 0).toBe(size);
  });

  it.each<[string, (reply: Reply, n: number) => Reply, Asked[]]>([
    ["continues a 206 of the same object from where the partial ends", (r) => r, [REST]],
    [
      "drops the partial and takes a 200 as the whole file (a server without ranges)",
      (r) =>
        r.status === 206
          ? { status: 200, headers: { "content-length": "7340032", etag: ETAG }, body: file7 }
          : r,
      [REST],
    ],
    [
      "drops the partial and fetches anew when the object's ETag changed",
      (r, n) => (n === 1 ? { ...r, headers: { ...r.headers, etag: '"otro"' } } : r),
      [REST, FIRST_WINDOW],
    ],
    [
      "drops the partial and fetches anew when the range starts elsewhere",
      (r, n) =>
        n === 1
          ? { ...r, headers: { ...r.headers, "content-range": "bytes 0-7340031/7340032" } }
          : r,
      [REST, FIRST_WINDOW],
    ],
    [
      "drops the partial and fetches anew after a 416",
      (r, n) => (n === 1 ? { status: 416, headers: {}, body: new Uint8Array(0) } : r),
      [REST, FIRST_WINDOW],
    ],
    [
      "goes on at once with a range when the overall limit stops a request that received bytes",
      (r, n) => (n === 1 ? { ...r, body: r.body.subarray(0, 2 * MiB), end: "limit" } : r),
      [REST, [5 * MiB, 7 * MiB - 1]],
    ],
  ])("%s", async (_name, shape, expectedRequests) => {
    const t = mount(s3Object(file7, shape));
    t.store.keep("a", file7, 3 * MiB);
    expect(await t.download({ id: "a", url: URL_A })).toBe("stored");
    expect(sameBytes(t.store.stored.get("a"), file7)).toBe(true);
    expect(t.requests).toEqual(expectedRequests);
  });

  it("asks for the next window while the last piece of the current one is still being written", async () => {
    const file = source(12 * MiB);
    const store = new HostStore();
    const t = mount(s3Object(file), store, 6 * MiB);
    // What the partial held each time a request went out.
    const partialAtRequest: number[] = [];
    const sizes = (): number => store.partials.get("a")?.bytes.length ?? 0;
    const asked = t.requests.push.bind(t.requests);
    t.requests.push = (...items) => {
      partialAtRequest.push(sizes());
      return asked(...items);
    };
    expect(await t.download({ id: "a", url: URL_A })).toBe("stored");
    expect([...t.requests]).toEqual([
      [0, 6 * MiB - 1],
      [6 * MiB, 12 * MiB - 1],
    ]);
    // The second window went out before the first window's pieces were all in.
    expect(partialAtRequest[1]).toBeLessThan(6 * MiB);
    expect(sameBytes(store.stored.get("a"), file)).toBe(true);
  });

  it("keeps what a cut request received, and the next download asks only for the rest", async () => {
    const file = source(7 * MiB);
    const t = mount(
      s3Object(file, (r, n) =>
        n === 1 ? { ...r, body: r.body.subarray(0, 3 * MiB + 1000), end: "cut" } : r,
      ),
    );
    await expect(t.download({ id: "a", url: URL_A })).rejects.toThrow("network error");
    expect(t.store.partials.get("a")?.bytes.length).toBe(3 * MiB + 1000);
    expect(t.store.stored.has("a")).toBe(false);

    const reports: number[] = [];
    await t.download({ id: "a", url: URL_A }, undefined, (received) => reports.push(received));
    expect(t.requests).toEqual([FIRST_WINDOW, [3 * MiB + 1000, 7 * MiB - 1]]);
    expect(sameBytes(t.store.stored.get("a"), file)).toBe(true);
    // Progress goes on from what the partial held.
    expect(reports[0]).toBeGreaterThan(3 * MiB);
  });

  it.each<[string, (r: Reply) => Reply, string, boolean]>([
    [
      "a body that ends short keeps its partial and fails",
      (r) => ({ ...r, body: r.body.subarray(0, 1000) }),
      "Descarga incompleta: 1000 de 3000 bytes",
      true,
    ],
    [
      "a window answered without a byte fails instead of asking again",
      (r) => ({ ...r, headers: { ...r.headers, "content-length": "0" }, body: new Uint8Array(0) }),
      "Descarga incompleta: 0 de 3000 bytes",
      true,
    ],
    [
      "a body longer than announced is discarded",
      (r) => ({ ...r, body: source(3001) }),
      "pasa de sus 3000 bytes",
      false,
    ],
    [
      "a 404 fails with the status, its text and the address",
      () => ({ status: 404, headers: {}, body: new Uint8Array(0) }),
      `Descarga falló: 404 Not Found (${URL_A})`,
      false,
    ],
  ])("%s", async (_name, shape, message, keepsPartial) => {
    const t = mount(s3Object(source(3000), shape));
    await expect(t.download({ id: "a", url: URL_A })).rejects.toThrow(message);
    expect(t.store.stored.has("a")).toBe(false);
    expect(t.store.partials.has("a")).toBe(keepsPartial);
  });

  it.each<[string, (t: ReturnType<typeof mount>) => void, (r: Reply) => Reply, string]>([
    [
      "without an announced size",
      () => undefined,
      (r) => ({ ...r, headers: { etag: ETAG } }),
      "el servidor no anuncia su tamaño",
    ],
    [
      "when the store has no room for it",
      (t) => (t.store.refuseBegin = "no hay espacio para la descarga"),
      (r) => r,
      "no hay espacio para la descarga",
    ],
    ["when a write fails", (t) => (t.store.failAppendAt = PIECE_BYTES), (r) => r, "disco lleno"],
  ])("leaves the file to play from its address %s, saying why", async (_n, arrange, shape, why) => {
    const t = mount(s3Object(source(6 * MiB), shape));
    arrange(t);
    expect(await t.download({ id: "a", url: URL_A })).toBe("unstorable");
    expect(t.store.stored.has("a")).toBe(false);
    expect(t.warnings).toHaveLength(1);
    expect(t.warnings[0]).toContain(URL_A);
    expect(t.warnings[0]).toContain(why);
  });

  it("completes a whole partial left by a kill without asking the server", async () => {
    const file = source(5000);
    const t = mount(s3Object(file));
    t.store.keep("a", file, 5000);
    expect(await t.download({ id: "a", url: URL_A })).toBe("stored");
    expect(t.requests).toEqual([]);
    expect(sameBytes(t.store.stored.get("a"), file)).toBe(true);
  });
});
