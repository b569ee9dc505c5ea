// The Windows player's shell answers its media origin from the content store on disk: a file
// stored under a media id, whole or by byte ranges, HEAD too, and nothing stored under another
// key; a video plays from there. Asked by the player's own page, through DevTools.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { waitFor } from "../host/harness.mjs";
import { preparePlayer, setStoresAside, startPlayer } from "./journey-player.mjs";

const run = promisify(execFile);
const MEDIA = "https://media.quorvia.localhost";
const VIDEO_ID = randomUUID();
// A key of the store that names no media: its file is never served.
const OTHER_KEY = "ultimo-contenido-conocido";
const address = (key, type) => `${MEDIA}/${key}?type=${encodeURIComponent(type)}`;
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

let prepared, stores, player, page, clip;

before(async () => {
  prepared = await preparePlayer();
  stores = setStoresAside(prepared.appData);
  mkdirSync(stores.storeFolder, { recursive: true });
  // Its index at the end of the file (no +faststart): playing it takes a range from the end.
  const file = join(stores.storeFolder, VIDEO_ID);
  await run("ffmpeg", [
    ...["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4"],
    ...["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-an", "-f", "mp4", file],
  ]);
  clip = readFileSync(file);
  writeFileSync(join(stores.storeFolder, OTHER_KEY), '{"items":[]}');
  player = await startPlayer(prepared);
  ({ page } = await player.page());
});

after(async () => {
  await player?.stop();
  await prepared?.stop();
  stores?.restore();
});

/** What the page's fetch gets: status, the headers that matter and a digest of the body. */
const fetched = (target, init = {}) =>
  page.evaluate(
    async ([target, init]) => {
      const response = await fetch(target, init);
      const body = await response.arrayBuffer();
      const digest = await crypto.subtle.digest("SHA-256", body);
      return {
        status: response.status,
        type: response.headers.get("content-type"),
        length: response.headers.get("content-length"),
        range: response.headers.get("content-range"),
        size: body.byteLength,
        sha: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join(""),
      };
    },
    [target, init],
  );

test("a stored media file is served whole, by byte ranges and to HEAD; other keys are not", async () => {
  const size = clip.length;
  const video = address(VIDEO_ID, "video/mp4");
  const middle = Math.floor(size / 2);
  const cases = [
    { name: "whole", init: {}, status: 200, length: String(size), bytes: [0, size] },
    {
      name: "first range",
      init: { headers: { Range: "bytes=0-99" } },
      status: 206,
      range: `bytes 0-99/${size}`,
      bytes: [0, 100],
    },
    {
      name: "middle range",
      init: { headers: { Range: `bytes=${middle}-${middle + 4095}` } },
      status: 206,
      range: `bytes ${middle}-${middle + 4095}/${size}`,
      bytes: [middle, middle + 4096],
    },
    {
      name: "open-ended range",
      init: { headers: { Range: `bytes=${size - 700}-` } },
      status: 206,
      range: `bytes ${size - 700}-${size - 1}/${size}`,
      bytes: [size - 700, size],
    },
    {
      name: "range past the end",
      init: { headers: { Range: `bytes=${size + 10}-` } },
      status: 416,
      range: `bytes */${size}`,
    },
    { name: "HEAD", init: { method: "HEAD" }, status: 200, length: String(size), bytes: [0, 0] },
  ];
  for (const { name, init, status, range, length, bytes } of cases) {
    const got = await fetched(video, init);
    assert.equal(got.status, status, name);
    if (range) assert.equal(got.range, range, name);
    if (length) assert.equal(got.length, length, name);
    if (bytes) {
      assert.equal(got.type, "video/mp4", name);
      assert.equal(got.size, bytes[1] - bytes[0], name);
      assert.equal(got.sha, sha(clip.subarray(...bytes)), name);
    }
  }
  const other = await fetched(address(OTHER_KEY, "application/json"));
  assert.equal(other.status, 404);
  assert.equal(other.size, 0);
});

test("a video plays from the media address", async () => {
  const source = address(VIDEO_ID, "video/mp4");
  await page.evaluate((source) => {
    const video = document.createElement("video");
    video.id = "media-origin-probe";
    video.muted = true;
    video.src = source;
    document.body.append(video);
    void video.play();
  }, source);
  const state = () =>
    page.evaluate(() => {
      const video = document.getElementById("media-origin-probe");
      return { time: video.currentTime, error: video.error?.message ?? null };
    });
  const seen = await waitFor(
    "the video to play past its first second, or fail",
    async () => {
      const now = await state();
      return now.time > 1 || now.error ? now : null;
    },
    { timeoutMs: 30000, everyMs: 200 },
  );
  assert.equal(seen.error, null);
});
