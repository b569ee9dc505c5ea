// A video reaches the engine from the host's media address, read from disk in pieces, and is
// downloaded into the store piece by piece: the player's memory does not follow the file's size.
// The same 12 s clip, encoded at about 10 MB and at 500 MB or more, is played by a player started
// for it, from the store or downloaded first; the memory of all the player's processes is
// sampled meanwhile.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  PUSH_OR_POLL_MS,
  sleep,
  startDisplay,
  startPlayer,
  storeDir,
  sha256File,
  storeToken,
  videoPlaying,
  waitFor,
} from "./harness.mjs";
import { encodeClip } from "./video-clips.mjs";

const BUCKET = "quorvia-produccion";
const MiB = (bytes) => (bytes / (1 << 20)).toFixed(0);

let backend, display, home, clipDir, device;
const clips = {
  small: { bytes: 10_000_000 },
  large: { bytes: 520_000_000 },
  huge: { bytes: 1_000_000_000 },
};

before(async () => {
  clipDir = mkdtempSync(join(tmpdir(), "quorvia-media-memory-"));
  for (const [name, clip] of Object.entries(clips)) {
    clip.file = join(clipDir, `${name}.mp4`);
    clip.size = await encodeClip(clip.file, { bytes: clip.bytes });
  }
  assert.ok(clips.large.size >= 500_000_000, `${clips.large.size} bytes`);
  assert.ok(clips.huge.size >= 950_000_000, `${clips.huge.size} bytes`);
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  display = await startDisplay();
  home = makeHome();
  const token = `tok-${randomUUID()}`;
  device = backend.createDevice({ nombre: "pantalla", dspToken: token });
  await storeToken(home, token);
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});

/** A media id of its own for the clip, and the media server's address of its object. */
function asMedia(clip) {
  const mulUuid = randomUUID();
  return { ...clip, mulUuid, key: `${mulUuid}.mp4`, path: `/medios/${mulUuid}.mp4` };
}

/** Puts the clip in the store as if cached long ago; the backend has no copy of it. */
function cache(media) {
  const store = storeDir(home.env);
  mkdirSync(store, { recursive: true });
  const stored = join(store, media.mulUuid);
  try {
    linkSync(media.file, stored); // the store replaces files, never writes into them
  } catch {
    copyFileSync(media.file, stored);
  }
}

/** Samples the memory of every process of the player's home until stopped, which answers the peak. */
function sampleMemory() {
  const samples = [];
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      samples.push(home.pss());
      await sleep(250); // the sampling period
    }
  })();
  return async () => {
    sampling = false;
    await sampler;
    return Math.max(...samples);
  };
}

const showings = (mulUuid) =>
  backend.device(device.dspUuid).reproducciones.filter((r) => r.mulUuid === mulUuid).length;

/** Assigns a playlist of the clip alone. */
function assign(media) {
  backend.assign(device.dspUuid, {
    tipo: "playlist",
    items: [
      {
        mulUuid: media.mulUuid,
        bucket: BUCKET,
        path: "medios",
        key: media.key,
        nombre: "clip",
        tipo: "video",
        orden: 0,
      },
    ],
  });
}

/** Starts a player, runs `body` with WebDriver attached and stops the player after it. */
async function withPlayer(body) {
  const app = await startPlayer(display, home);
  let driver;
  try {
    driver = await attachDriver(app.inspectorPort);
    return await body(driver);
  } finally {
    await driver?.stop();
    app.player.kill();
    await app.player.exited;
    await waitFor("the engine's processes to end", () => home.pss() === 0);
  }
}

/** Waits for the clip to play from the store. */
async function playsFromStore(driver, timeoutMs) {
  assert.match(await videoPlaying(driver, { timeoutMs }), /^quorvia:\/\/media\.localhost\//);
}

/** Starts a player on the clip, put in its store first; answers its memory while it plays twice. */
async function memoryPlaying(clip) {
  const media = asMedia(clip);
  // Each run's content is the clip alone: the store keeps no media the content does not use.
  cache(media);
  assign(media);
  return withPlayer(async (driver) => {
    await playsFromStore(driver, 60_000);
    const before = showings(media.mulUuid);
    const stopSampling = sampleMemory();
    try {
      await waitFor("two showings of a 12 s clip", () => showings(media.mulUuid) >= before + 2, {
        timeoutMs: 150_000,
        everyMs: 250,
      });
    } finally {
      media.peak = await stopSampling();
    }
    const error = await driver.execute(
      `done(document.getElementById("video").error?.code ?? null)`,
    );
    assert.equal(error, null);
    return media;
  });
}

test("a cached video of over 500 MB plays in about the memory of one of 10 MB", async (t) => {
  const small = await memoryPlaying(clips.small);
  const large = await memoryPlaying(clips.large);
  const ratio = large.peak / small.peak;
  t.diagnostic(
    `peak memory: ${MiB(small.peak)} MiB with ${MiB(small.size)} MB, ` +
      `${MiB(large.peak)} MiB with ${MiB(large.size)} MB: ${ratio.toFixed(2)}x`,
  );
  // Blob copies cost about 3x the file's size. Streamed, what the large clip costs more is its
  // bitrate's buffers (here 60-130 MiB more, the most with the cores busy): never a copy of the
  // file, which would be at least its size.
  assert.ok(
    large.peak - small.peak < large.size / 2,
    `${MiB(large.peak - small.peak)} MiB more for the ${MiB(large.size)} MB clip (${ratio.toFixed(2)}x)`,
  );
  for (const media of [small, large]) {
    assert.deepEqual(
      backend.log({ server: "media", path: media.path }).map((entry) => entry.method),
      [],
      "both clips come from the store",
    );
  }
});

/**
 * Starts a player without content and, once it has settled, assigns it the clip, which only the
 * backend has; answers its memory from the assignment to the first frame, which comes once the
 * whole file is in the store.
 */
async function memoryDownloading(clip) {
  const media = asMedia(clip);
  backend.putObject(BUCKET, `medios/${media.key}`, { file: media.file, contentType: "video/mp4" });
  backend.assign(device.dspUuid, { tipo: "ninguna" });
  return withPlayer(async (driver) => {
    // The start-up's own memory is the same for both clips: what is compared is what follows.
    await waitFor(
      "the screen without content",
      () =>
        driver.execute(
          `done(document.getElementById("mensaje-reproductor").textContent.includes("Televisor vinculado"))`,
        ),
      { timeoutMs: 60_000 },
    );
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    const stopSampling = sampleMemory();
    const assignedAt = Date.now();
    try {
      assign(media);
      await playsFromStore(driver, PUSH_OR_POLL_MS + 300_000);
      media.firstFrameMs = Date.now() - assignedAt;
    } finally {
      media.peak = await stopSampling();
    }
    return media;
  });
}

test("a downloaded video of 1 GB is stored and shows in about the memory of one of 10 MB", async (t) => {
  const small = await memoryDownloading(clips.small);
  const huge = await memoryDownloading(clips.huge);
  const ratio = huge.peak / small.peak;
  t.diagnostic(
    `peak memory to the first frame: ${MiB(small.peak)} MiB with ${MiB(small.size)} MB, ` +
      `${MiB(huge.peak)} MiB with ${MiB(huge.size)} MB: ${ratio.toFixed(2)}x; ` +
      `first frames after ${small.firstFrameMs} and ${huge.firstFrameMs} ms`,
  );
  // The download asks for 8 MiB at a time and holds a few pieces of 4 MiB: here 55-200 MiB more
  // than the small clip's, the most with the cores busy. One request for the whole file let the
  // engine take in most of it, whatever the page had read: 1.3 GiB more. A ratio is no bound
  // here: the proportional sizes of the engine's shared pages fall by some 65 MiB while another
  // program maps them (1.17x-1.85x over ten runs).
  assert.ok(
    huge.peak - small.peak < huge.size / 3,
    `${MiB(huge.peak - small.peak)} MiB more for the ${MiB(huge.size)} MB clip (${ratio.toFixed(2)}x)`,
  );
  const stored = join(storeDir(home.env), huge.mulUuid);
  assert.equal(statSync(stored).size, huge.size);
  assert.equal(
    await sha256File(stored),
    await sha256File(huge.file),
    "the stored bytes are the clip's",
  );
});
