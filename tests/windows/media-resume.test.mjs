// A media download whose connection breaks part-way, on the real Windows player: the player asks
// for the rest with a range from where its partial ends, plays the clip from its store, and the
// stored file is the source's bytes. Seen from the dev backend's request log and the store folder.
import assert from "node:assert/strict";
import { createHash, randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { BUCKET } from "../host/content-fixtures.mjs";
import { waitFor } from "../host/harness.mjs";
import { encodeClip } from "../host/video-clips.mjs";
import { preparePlayer, setStoresAside, startPlayer } from "./journey-player.mjs";

// The Windows build's dev backend (scripts/build-windows.sh); a build for other ports names them.
const BACKEND_PORT = Number(process.env.QUORVIA_TEST_BACKEND_PORT ?? 4100);
const MEDIA = "https://media.quorvia.localhost";
const FOLDER = "reanudar";
const KEY = "clip.mp4";
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

let backend, prepared, stores, player, page, clipDir, clip;

before(async () => {
  clipDir = mkdtempSync(join(tmpdir(), "quorvia-media-resume-"));
  const file = join(clipDir, KEY);
  // Several of the page's 4 MiB pieces, so that the cut lands past the first one.
  await encodeClip(file, { bytes: 12_000_000, seconds: 6 });
  clip = readFileSync(file);
  backend = await startDevBackend({
    port: BACKEND_PORT,
    mediaPort: BACKEND_PORT + 1,
    demoMedia: false,
  });
  backend.putObject(BUCKET, `${FOLDER}/${KEY}`, { file, contentType: "video/mp4" });
  prepared = await preparePlayer();
  stores = setStoresAside(prepared.appData);
  player = await startPlayer(prepared);
  ({ page } = await player.page());
});

after(async () => {
  await player?.stop();
  await prepared?.stop();
  stores?.restore();
  await backend?.stop();
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});

test(
  "a download cut part-way goes on with a range from its partial, and the clip plays from the store",
  { timeout: 240_000 },
  async (t) => {
    const mulUuid = randomUUID();
    const path = `/${FOLDER}/${KEY}`;
    const cutAt = Math.floor(clip.length * 0.6);
    const cut = backend.addFault({
      server: "media",
      method: "GET",
      path,
      match: "exact",
      cutAfterBytes: cutAt,
      times: 1,
    });
    // The moment a video shows its store copy playing: media events reach the document's capture
    // listeners, whichever of the page's video elements plays.
    await page.evaluate((source) => {
      window.resumedClip = new Promise((resolve) =>
        document.addEventListener(
          "timeupdate",
          ({ target }) => {
            if (target.currentTime > 0.5 && target.currentSrc.startsWith(source)) {
              resolve(target.currentSrc);
            }
          },
          true,
        ),
      );
    }, `${MEDIA}/${mulUuid}?`);
    const code = await waitFor(
      "a pairing code",
      () => page.evaluate(() => document.getElementById("codigo")?.textContent || null),
      { timeoutMs: 40000, everyMs: 200 },
    );
    // Assigned as the device is linked: the page's first content load already has the clip.
    const device = backend.linkCode(code, { nombre: "Pantalla Windows" });
    backend.assign(device.dspUuid, {
      tipo: "playlist",
      items: [
        { mulUuid, bucket: BUCKET, path: FOLDER, key: KEY, nombre: KEY, tipo: "video", orden: 0 },
      ],
    });

    const first = await backend.waitForLog(
      { server: "media", method: "GET", path },
      { timeoutMs: 60000 },
    );
    const next = await backend.waitForLog(
      { server: "media", method: "GET", path, since: first.seq },
      { timeoutMs: 60000 },
    );
    // The log's own entries: the fault is noted after the request was announced.
    const [cutOne, resumed] = backend.log({ server: "media", method: "GET", path });
    assert.equal(cutOne.fault, cut.id, "the first GET is the one cut");
    // A download asks for a window of the file from its first byte.
    assert.match(cutOne.headers.range ?? "", /^bytes=0-\d+$/);
    assert.equal(resumed.seq, next.seq);
    const from = Number(/^bytes=(\d+)-\d*$/.exec(next.headers.range ?? "")?.[1]);
    assert.ok(from > 0 && from <= cutAt, `the next GET asks for ${next.headers.range ?? "it all"}`);
    t.diagnostic(`cut after ${cutAt} of ${clip.length} bytes; asked again from ${from}`);

    const playing = await page.evaluate(() => window.resumedClip);
    assert.equal(playing, `${MEDIA}/${mulUuid}?type=video%2Fmp4`);
    const stored = readFileSync(join(stores.storeFolder, mulUuid));
    assert.equal(sha256(stored), sha256(clip));
    assert.equal(
      backend.log({ server: "media", method: "GET", path }).length,
      2,
      "no GET after the one that resumed",
    );
  },
);
