// The media origin of the real program: files of the content store read from the disk by the
// engine itself, in byte ranges, as the page's fetch, <video>, <img> and a sandboxed HTML item's
// frame ask for them; nothing else of the store or the disk is reachable there.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { makeHome, startDisplay, startDrivenPlayer, storeDir } from "./harness.mjs";

const run = promisify(execFile);
const MEDIA_ORIGIN = "quorvia://media.localhost";

describe("the media origin of the real program", () => {
  let display, home, app, driver, clip, ids;

  const address = (id, type) => `${MEDIA_ORIGIN}/${id}?type=${encodeURIComponent(type)}`;

  /** Fetches from the page: status, the headers a test reads, and the body's bytes as Base64. */
  const fetchFromPage = (url, init = {}) =>
    driver.execute(
      `const response = await fetch(arguments[0], arguments[1]);
       const bytes = new Uint8Array(await response.arrayBuffer());
       let binary = "";
       for (const b of bytes) binary += String.fromCharCode(b);
       const header = (name) => response.headers.get(name);
       done({
         status: response.status,
         type: header("content-type"),
         length: header("content-length"),
         range: header("content-range"),
         ranges: header("accept-ranges"),
         body: btoa(binary),
       });`,
      url,
      init,
    );

  before(async () => {
    home = makeHome();
    const store = storeDir(home.env);
    mkdirSync(store, { recursive: true });
    ids = { clip: randomUUID(), image: randomUUID().toUpperCase(), page: randomUUID() };
    await run("ffmpeg", [
      ...["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4"],
      ...["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-an"],
      ...["-movflags", "+faststart", "-f", "mp4", join(store, ids.clip)],
    ]);
    await run("ffmpeg", [
      ...["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1d4ed8:s=64x48"],
      ...["-frames:v", "1", "-f", "image2", "-c:v", "png", join(store, ids.image)],
    ]);
    clip = readFileSync(join(store, ids.clip));
    // An HTML item whose inline script tells the page it ran.
    writeFileSync(
      join(store, ids.page),
      `<!doctype html><script>parent.postMessage("item " + origin, "*");</script>`,
    );
    // Entries of the store that are not media, and a file beside the store.
    writeFileSync(join(store, "ultimo-contenido-conocido"), '{"contenido":[]}');
    writeFileSync(join(store, "..", "secreto"), "outside the store");
    display = await startDisplay();
    ({ app, driver } = await startDrivenPlayer(display, home));
  });

  after(async () => {
    await driver?.stop();
    app?.player.kill();
    await display?.stop();
    await home?.remove();
  });

  test("answers the whole file, byte ranges and HEAD to the page's fetch", async () => {
    const size = clip.length;
    const url = address(ids.clip, "video/mp4");
    const bytes = (from, to) => clip.subarray(from, to + 1).toString("base64");

    const whole = await fetchFromPage(url);
    assert.deepEqual(
      { ...whole, body: whole.body === clip.toString("base64") },
      {
        status: 200,
        type: "video/mp4",
        length: String(size),
        range: null,
        ranges: "bytes",
        body: true,
      },
    );

    const ranges = [
      ["bytes=0-99", 0, 99],
      ["bytes=1000-1999", 1000, 1999],
      [`bytes=${size - 50}-`, size - 50, size - 1],
    ];
    for (const [range, from, to] of ranges) {
      const part = await fetchFromPage(url, { headers: { Range: range } });
      assert.deepEqual(
        part,
        {
          status: 206,
          type: "video/mp4",
          length: String(to - from + 1),
          range: `bytes ${from}-${to}/${size}`,
          ranges: "bytes",
          body: bytes(from, to),
        },
        range,
      );
    }

    const beyond = await fetchFromPage(url, { headers: { Range: `bytes=${size}-` } });
    assert.deepEqual([beyond.status, beyond.range, beyond.body], [416, `bytes */${size}`, ""]);

    const head = await fetchFromPage(url, { method: "HEAD" });
    assert.deepEqual(
      [head.status, head.type, head.length, head.ranges, head.body],
      [200, "video/mp4", String(size), "bytes", ""],
    );
  });

  test("answers 404 for store entries that are not media and for paths out of the store", async () => {
    const refused = [
      address("ultimo-contenido-conocido", "application/json"),
      address("sesion-dsp-token", "text/plain"),
      `${MEDIA_ORIGIN}/..%2Fsecreto?type=text%2Fplain`,
      `${MEDIA_ORIGIN}/%2e%2e/secreto?type=text%2Fplain`,
      `${MEDIA_ORIGIN}/${ids.clip}/..%2F..%2Fsecreto?type=text%2Fplain`,
      address(randomUUID(), "video/mp4"),
    ];
    for (const url of refused) {
      const answer = await fetchFromPage(url);
      assert.deepEqual([answer.status, answer.body], [404, ""], url);
      const head = await fetchFromPage(url, { method: "HEAD" });
      assert.equal(head.status, 404, url);
    }
    // No MIME type, no answer of one.
    const untyped = await fetchFromPage(`${MEDIA_ORIGIN}/${ids.clip}`);
    assert.deepEqual([untyped.status, untyped.body], [400, ""]);
  });

  test("plays a video, shows an image and runs an HTML item's script from the media origin", async () => {
    const seen = await driver.execute(
      `const [clip, image, page] = arguments;
       const video = document.createElement("video");
       video.muted = true;
       video.src = clip;
       document.body.append(video);
       await video.play();
       const start = video.currentTime;
       await new Promise((resolve) => {
         const check = () => (video.currentTime > start + 1 ? resolve() : setTimeout(check, 50));
         check();
       });
       const img = new Image();
       img.src = image;
       await img.decode();
       const item = new Promise((resolve) =>
         addEventListener("message", (event) => resolve(event.data), { once: true }),
       );
       const frame = document.createElement("iframe");
       frame.sandbox = "allow-scripts";
       frame.src = page;
       document.body.append(frame);
       done({ played: video.currentTime - start, width: img.naturalWidth, item: await item });`,
      address(ids.clip, "video/mp4"),
      address(ids.image, "image/png"),
      address(ids.page, "text/html"),
    );
    assert.ok(seen.played > 1, JSON.stringify(seen));
    assert.equal(seen.width, 64);
    // The item ran sandboxed: an opaque origin, not the media origin nor the page's.
    assert.equal(seen.item, "item null");
  });
});
