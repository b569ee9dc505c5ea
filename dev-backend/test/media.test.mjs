// @vitest-environment node
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_MEDIA_DIR, DEMO_FILES } from "../lib/demo-media.mjs";
import { parseRange } from "../lib/media-server.mjs";
import { START_TIMEOUT_MS, request, startTestBackend } from "./helpers.mjs";

let backend;
beforeAll(async () => {
  backend = await startTestBackend({ demoMedia: true });
}, START_TIMEOUT_MS);
afterAll(() => backend.stop());

const clip = () => readFileSync(join(DEFAULT_MEDIA_DIR, DEMO_FILES.video));
const clipAddress = () => `http://quorvia-produccion.localhost:${backend.mediaPort}/demo/clip.mp4`;

describe("media server", () => {
  it("serves an object by its virtual-hosted address with length, type and CORS", async () => {
    const answer = await request(clipAddress());
    expect(answer.status).toBe(200);
    expect(answer.headers["content-type"]).toBe("video/mp4");
    expect(answer.headers["content-length"]).toBe(String(clip().length));
    expect(answer.headers["accept-ranges"]).toBe("bytes");
    expect(answer.headers["access-control-allow-origin"]).toBe("*");
    expect(answer.body.equals(clip())).toBe(true);

    const head = await request(clipAddress(), { method: "HEAD" });
    expect(head.status).toBe(200);
    expect(head.headers["content-length"]).toBe(String(clip().length));
    expect(head.body.length).toBe(0);
  });

  it("answers byte ranges with 206 and the exact bytes, and 416 past the end", async () => {
    const bytes = clip();
    const first = await request(clipAddress(), { headers: { Range: "bytes=100-199" } });
    expect(first.status).toBe(206);
    expect(first.headers["content-range"]).toBe(`bytes 100-199/${bytes.length}`);
    expect(first.headers["content-length"]).toBe("100");
    expect(first.body.equals(bytes.subarray(100, 200))).toBe(true);

    const open = await request(clipAddress(), {
      headers: { Range: `bytes=${bytes.length - 10}-` },
    });
    expect(open.status).toBe(206);
    expect(open.body.equals(bytes.subarray(bytes.length - 10))).toBe(true);

    const suffix = await request(clipAddress(), { headers: { Range: "bytes=-5" } });
    expect(suffix.body.equals(bytes.subarray(bytes.length - 5))).toBe(true);

    const beyond = await request(clipAddress(), { headers: { Range: `bytes=${bytes.length}-` } });
    expect(beyond.status).toBe(416);
    expect(beyond.headers["content-range"]).toBe(`bytes */${bytes.length}`);
  });

  it("gives file and memory objects the MD5 of their bytes as ETag, quoted as S3 does, and Last-Modified", async () => {
    const dir = mkdtempSync(join(tmpdir(), "media-etag-"));
    try {
      const path = join(dir, "a.bin");
      writeFileSync(path, Buffer.alloc(5 << 20, 3)); // more than one read of the hash
      const modified = new Date("2024-03-01T10:00:00Z");
      utimesSync(path, modified, modified);
      backend.putObject("quorvia-produccion", "e/a.bin", { file: path });
      backend.putObject("quorvia-produccion", "e/b.txt", { body: "hola" });
      const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");

      const file = await request(backend.mediaAddress("quorvia-produccion", "e", "a.bin"), {
        method: "HEAD",
      });
      expect(file.headers.etag).toBe(`"${md5(readFileSync(path))}"`);
      expect(file.headers["last-modified"]).toBe(modified.toUTCString());
      const ranged = await request(backend.mediaAddress("quorvia-produccion", "e", "a.bin"), {
        headers: { Range: "bytes=10-" },
      });
      expect(ranged.headers.etag).toBe(file.headers.etag);

      const memory = await request(backend.mediaAddress("quorvia-produccion", "e", "b.txt"));
      expect(memory.headers.etag).toBe(`"${md5("hola")}"`);

      // Another content under the same path is another object: another ETag.
      writeFileSync(path, "otro");
      backend.putObject("quorvia-produccion", "e/a.bin", { file: path });
      const changed = await request(backend.mediaAddress("quorvia-produccion", "e", "a.bin"));
      expect(changed.headers.etag).toBe(`"${md5("otro")}"`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("reads the bucket from the Host header, decodes each address segment, and 404s the rest", async () => {
    backend.putObject("otro-bucket", "abc/def/video final", {
      body: "hola",
      contentType: "text/plain",
    });
    const address = backend.mediaAddress("otro-bucket", "abc/def", "video final");
    expect(address).toBe(
      `http://otro-bucket.localhost:${backend.mediaPort}/abc%2Fdef/video%20final`,
    );
    const answer = await request(address);
    expect(answer.status).toBe(200);
    expect(answer.body.toString()).toBe("hola");

    const wrongBucket = await request(address.replace("otro-bucket", "quorvia-produccion"));
    expect(wrongBucket.status).toBe(404);
    const pathStyle = await request(
      `http://localhost:${backend.mediaPort}/otro-bucket/abc/def/video%20final`,
    );
    expect(pathStyle.body.toString()).toBe("hola");
  });

  it("serves every file of the demo playlist and scene at the address the player builds", async () => {
    const device = backend.createDevice();
    const addresses = [];
    for (const kind of ["playlist", "escenario"]) {
      backend.assignDemo(device.dspUuid, kind);
      const content = backend.contentFor(device.dspUuid);
      const references = [
        ...content.items,
        ...(content.paginas ?? []).flatMap((page) =>
          page.widgets.map((w) => w.media).filter(Boolean),
        ),
      ];
      for (const ref of references) {
        addresses.push(backend.mediaAddress(ref.bucket || "quorvia-produccion", ref.path, ref.key));
      }
      const webWidgets = (content.paginas ?? []).flatMap((p) =>
        p.widgets.filter((w) => w.tipo === "web"),
      );
      addresses.push(...webWidgets.map((w) => w.url));
    }
    expect(addresses.length).toBeGreaterThan(7);
    for (const address of addresses) {
      const answer = await request(address, { method: "HEAD" });
      expect(answer.status, address).toBe(200);
      expect(Number(answer.headers["content-length"]), address).toBeGreaterThan(0);
    }
    const types = await Promise.all(
      Object.values(DEMO_FILES).map(async (name) => {
        const answer = await request(
          `http://quorvia-produccion.localhost:${backend.mediaPort}/demo/${name}`,
        );
        return answer.headers["content-type"];
      }),
    );
    expect(types).toEqual([
      "image/png",
      "image/jpeg",
      "video/mp4",
      "audio/mpeg",
      "text/html; charset=utf-8",
    ]);
  });

  it("logs media requests with their host", async () => {
    const since = backend.log().at(-1)?.seq ?? 0;
    await request(clipAddress(), { headers: { Range: "bytes=0-1" } });
    const [entry] = backend.log({ server: "media", since });
    expect(entry).toMatchObject({
      method: "GET",
      path: "/demo/clip.mp4",
      host: `quorvia-produccion.localhost:${backend.mediaPort}`,
      status: 206,
    });
    expect(entry.headers.range).toBe("bytes=0-1");
  });
});

describe("parseRange", () => {
  it("reads one range, clamps its end, and tells unsatisfiable from ignored", () => {
    expect(parseRange("bytes=0-0", 10)).toEqual({ start: 0, end: 0 });
    expect(parseRange("bytes=5-100", 10)).toEqual({ start: 5, end: 9 });
    expect(parseRange("bytes=-20", 10)).toEqual({ start: 0, end: 9 });
    expect(parseRange("bytes=10-", 10)).toBeNull();
    expect(parseRange("bytes=-0", 10)).toBeNull();
    expect(parseRange("bytes=0-1,4-5", 10)).toBeUndefined();
    expect(parseRange("bytes=7-3", 10)).toBeUndefined();
    expect(parseRange("items=0-1", 10)).toBeUndefined();
  });
});
