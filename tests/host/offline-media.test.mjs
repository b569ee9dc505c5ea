// Cached items after a restart with the backend gone: a video and an HTML item, downloaded once,
// play again from the host's media origin, and the HTML item's own script runs there.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  backendPorts,
  makeHome,
  startDisplay,
  startDrivenPlayer,
  storeToken,
  waitFor,
} from "./harness.mjs";
import { encodeClip } from "./video-clips.mjs";

const BUCKET = "quorvia-produccion";
const ITEM_SCRIPT = "html item ran";

let backend, display, home, mediaDir, device;
const items = [
  { mulUuid: randomUUID(), key: "clip.mp4", tipo: "video", duracionSeg: 0 },
  { mulUuid: randomUUID(), key: "item.html", tipo: "html", duracionSeg: 3 },
];

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), "quorvia-offline-media-"));
  await encodeClip(join(mediaDir, "clip.mp4"), { bytes: 500_000, seconds: 3 });
  writeFileSync(
    join(mediaDir, "item.html"),
    `<!doctype html><body style="background:#123"><script>parent.postMessage(${JSON.stringify(ITEM_SCRIPT)}, "*");</script>`,
  );
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  backend.putObject(BUCKET, "medios/clip.mp4", {
    file: join(mediaDir, "clip.mp4"),
    contentType: "video/mp4",
  });
  backend.putObject(BUCKET, "medios/item.html", {
    file: join(mediaDir, "item.html"),
    contentType: "text/html",
  });
  display = await startDisplay();
  home = makeHome();
  const token = `tok-${randomUUID()}`;
  device = backend.createDevice({ nombre: "pantalla", dspToken: token });
  await storeToken(home, token);
  backend.assign(device.dspUuid, {
    tipo: "playlist",
    items: items.map(({ mulUuid, key, tipo, duracionSeg }, orden) => ({
      mulUuid,
      bucket: BUCKET,
      path: "medios",
      key,
      nombre: key,
      tipo,
      duracionSeg,
      orden,
    })),
  });
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
  if (mediaDir) rmSync(mediaDir, { recursive: true, force: true });
});

async function withPlayer(body) {
  const { app, driver } = await startDrivenPlayer(display, home);
  try {
    await body(driver);
  } finally {
    await driver.stop();
    app.player.kill();
    await app.player.exited;
  }
}

test("a video and an HTML item play again from the store after a restart with the backend down", async () => {
  const showings = (mulUuid) =>
    backend.device(device.dspUuid).reproducciones.filter((r) => r.mulUuid === mulUuid).length;
  await withPlayer(() =>
    waitFor("both items shown once", () => items.every(({ mulUuid }) => showings(mulUuid) > 0), {
      timeoutMs: 60_000,
    }),
  );
  await backend.stop();
  backend = undefined;

  await withPlayer(async (driver) => {
    await driver.execute(`
      window.__itemMessages = [];
      addEventListener("message", (event) => window.__itemMessages.push(event.data));
      done(true);`);
    const source = await waitFor(
      "the video playing",
      () =>
        driver.execute(`
          const video = document.getElementById("video");
          done(video?.currentTime > 0.5 && !video.error ? video.currentSrc : null);`),
      { timeoutMs: 60_000 },
    );
    assert.ok(source.startsWith(`quorvia://media.localhost/${items[0].mulUuid}?`), source);
    const messages = await waitFor(
      "the HTML item's script",
      () => driver.execute(`done(window.__itemMessages.length > 0 ? window.__itemMessages : null)`),
      { timeoutMs: 60_000 },
    );
    assert.deepEqual(messages, [ITEM_SCRIPT]);
    const frame = await driver.execute(`done(document.getElementById("html")?.src ?? null)`);
    assert.ok(frame?.startsWith(`quorvia://media.localhost/${items[1].mulUuid}?`), frame);
  });
});
