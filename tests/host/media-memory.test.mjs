// A cached video reaches the engine from the host's media address, read from disk in pieces: the
// player's memory does not follow the file's size. The same 12 s clip, encoded at about 10 MB and
// at over 500 MB, is put in the store and played twice over by a player started for it; the
// memory of all the player's processes is sampled meanwhile.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  sleep,
  startDisplay,
  startPlayer,
  storeDir,
  storeToken,
  waitFor,
} from "./harness.mjs";
import { encodeClip } from "./video-clips.mjs";

const BUCKET = "quorvia-produccion";
const MiB = (bytes) => (bytes / (1 << 20)).toFixed(0);

let backend, display, home, clipDir, device;
const clips = { small: { bytes: 10_000_000 }, large: { bytes: 520_000_000 } };

before(async () => {
  clipDir = mkdtempSync(join(tmpdir(), "quorvia-media-memory-"));
  for (const [name, clip] of Object.entries(clips)) {
    clip.file = join(clipDir, `${name}.mp4`);
    clip.size = await encodeClip(clip.file, { bytes: clip.bytes });
    clip.mulUuid = randomUUID();
  }
  assert.ok(clips.large.size >= 500_000_000, `${clips.large.size} bytes`);
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  display = await startDisplay();
  home = makeHome();
  const token = `tok-${randomUUID()}`;
  device = backend.createDevice({ nombre: "pantalla", dspToken: token });
  await storeToken(home, token);
});

/** Puts the clip in the store as if cached long ago; the backend has no copy of it. */
function cache(clip) {
  const store = storeDir(home.env);
  mkdirSync(store, { recursive: true });
  const stored = join(store, clip.mulUuid);
  try {
    linkSync(clip.file, stored); // the store replaces files, never writes into them
  } catch {
    copyFileSync(clip.file, stored);
  }
}

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});

const showings = (mulUuid) =>
  backend.device(device.dspUuid).reproducciones.filter((r) => r.mulUuid === mulUuid).length;

/** Starts a player on a playlist of the clip alone; answers its memory while it plays it twice. */
async function memoryPlaying(clip) {
  // Each run's content is the clip alone: the store keeps no media the content does not use.
  cache(clip);
  backend.assign(device.dspUuid, {
    tipo: "playlist",
    items: [
      {
        mulUuid: clip.mulUuid,
        bucket: BUCKET,
        path: "medios",
        key: `${clip.mulUuid}.mp4`,
        nombre: "clip",
        tipo: "video",
        orden: 0,
      },
    ],
  });
  const app = await startPlayer(display, home);
  let driver;
  try {
    driver = await attachDriver(app.inspectorPort);
    const source = await waitFor(
      "the clip playing",
      () =>
        driver.execute(`
          const video = document.getElementById("video");
          done(video && video.currentTime > 0 && !video.paused ? video.currentSrc : null);`),
      { timeoutMs: 60_000 },
    );
    assert.match(source, /^quorvia:\/\/media\.localhost\//);
    const before = showings(clip.mulUuid);
    const samples = [];
    const deadline = Date.now() + 150_000;
    while (showings(clip.mulUuid) < before + 2) {
      assert.ok(Date.now() < deadline, "two showings of a 12 s clip within 150 s");
      samples.push(home.pss());
      await sleep(250); // the sampling period
    }
    const error = await driver.execute(
      `done(document.getElementById("video").error?.code ?? null)`,
    );
    assert.equal(error, null);
    return Math.max(...samples);
  } finally {
    await driver?.stop();
    app.player.kill();
    await app.player.exited;
    await waitFor("the engine's processes to end", () => home.pss() === 0);
  }
}

test("a cached video of over 500 MB plays in about the memory of one of 10 MB", async (t) => {
  const small = await memoryPlaying(clips.small);
  const large = await memoryPlaying(clips.large);
  const ratio = large / small;
  t.diagnostic(
    `peak memory: ${MiB(small)} MiB with ${MiB(clips.small.size)} MB, ` +
      `${MiB(large)} MiB with ${MiB(clips.large.size)} MB: ${ratio.toFixed(2)}x`,
  );
  // Blob copies cost about 3x the file's size. Streamed, what the large clip costs more is its
  // bitrate's buffers (here 60-130 MiB more, the most with the cores busy): never a copy of the
  // file, which would be at least its size.
  assert.ok(
    large - small < clips.large.size / 2,
    `${MiB(large - small)} MiB more for the ${MiB(clips.large.size)} MB clip (${ratio.toFixed(2)}x)`,
  );
  assert.deepEqual(
    backend.log({ server: "media" }).map((entry) => entry.path),
    [],
    "both clips come from the store",
  );
});
