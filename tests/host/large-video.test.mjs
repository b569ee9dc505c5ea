// A cached video of 300 MB on the real program: downloaded, stored through the page, and after a
// restart of the player played again from the store, with the web process alive all
// along. The file is a short clip followed by a large top-level "free" box, which players skip,
// so that no test has to encode 300 MB of video.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import {
  mkdtempSync,
  openSync,
  closeSync,
  readFileSync,
  rmSync,
  statSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  sleep,
  startDisplay,
  startPlayer,
  storeDir,
  sha256File,
  storeToken,
  waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const BUCKET = "quorvia-produccion";
const SIZE = 300_000_000;

/** A 3 s H.264 clip padded with a trailing "free" box to exactly `size` bytes. */
async function makePaddedClip(file, size) {
  await run("ffmpeg", [
    ...["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3"],
    ...["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-an"],
    ...["-movflags", "+faststart", file],
  ]);
  const clip = statSync(file).size;
  const header = Buffer.alloc(8);
  header.writeUInt32BE(size - clip, 0);
  header.write("free", 4, "latin1");
  const fd = openSync(file, "r+");
  try {
    writeSync(fd, header, 0, header.length, clip);
    // The rest of the box reads as zeros without being written.
    writeSync(fd, Buffer.alloc(1), 0, 1, size - 1);
  } finally {
    closeSync(fd);
  }
}

/** The pid of the player's web process. */
async function webProcess(playerPid) {
  const { stdout } = await run("pgrep", ["-P", String(playerPid), "WebKitWebProces"]);
  return Number(stdout.trim().split("\n")[0]);
}

let backend, display, home, mediaDir, clipFile, device;

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), "quorvia-large-video-"));
  clipFile = join(mediaDir, "grande.mp4");
  await makePaddedClip(clipFile, SIZE);
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  backend.putObject(BUCKET, "medios/grande.mp4", { file: clipFile, contentType: "video/mp4" });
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
  if (mediaDir) rmSync(mediaDir, { recursive: true, force: true });
});

// Runs the player until `body` is done, then stops it. A marker set in the page at the start
// must still be there at the end: a web process that died would have taken the page with it.
async function withPlayer(body) {
  const app = await startPlayer(display, home);
  let driver;
  try {
    driver = await attachDriver(app.inspectorPort);
    await waitFor("the page's script", () =>
      driver.execute(`done(document.readyState === "complete" && !!window.__QUORVIA_IPC__)`),
    );
    await driver.execute(`window.__sinReinicio = true; done(true);`);
    const webPid = await webProcess(app.player.pid);
    // Dead pieces of large media go at the next collection only when every collection is full.
    const environment = readFileSync(`/proc/${webPid}/environ`, "latin1").split("\0");
    assert.ok(environment.includes("JSC_useGenerationalGC=false"), "full collections in the page");
    await body(driver);
    assert.equal(await webProcess(app.player.pid), webPid, "the same web process throughout");
    assert.equal(await driver.execute(`done(window.__sinReinicio === true)`), true);
  } finally {
    await driver?.stop();
    app.player.kill();
    await Promise.race([app.player.exited, sleep(5000)]);
    if (app.player.exitCode === null && app.player.signalCode === null) {
      app.player.kill("SIGKILL");
      await app.player.exited;
    }
  }
}

const played = (mulUuid) =>
  backend.device(device.dspUuid).reproducciones.filter((r) => r.mulUuid === mulUuid).length;

async function playsToItsEnd(driver, mulUuid) {
  const before = played(mulUuid);
  await waitFor("a proof of play of the video", () => played(mulUuid) > before, {
    timeoutMs: 480_000,
    everyMs: 500,
  });
  const video = await driver.execute(`
    const video = document.getElementById("video");
    done({ error: video.error?.code ?? null, source: video.currentSrc.split(":")[0] });`);
  assert.deepEqual(video, { error: null, source: "quorvia" });
}

test("a 300 MB video is stored through the page and plays again from the store after a restart", async () => {
  const mulUuid = randomUUID();
  const stored = join(storeDir(home.env), mulUuid);

  await withPlayer(async (driver) => {
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    backend.assign(device.dspUuid, {
      tipo: "playlist",
      items: [
        {
          mulUuid,
          bucket: BUCKET,
          path: "medios",
          key: "grande.mp4",
          nombre: "grande",
          tipo: "video",
          orden: 0,
        },
      ],
    });
    await playsToItsEnd(driver, mulUuid);
    await waitFor(
      "the video in the store",
      () => statSync(stored, { throwIfNoEntry: false })?.size === SIZE,
      {
        timeoutMs: 480_000,
        everyMs: 500,
      },
    );
  });
  assert.equal(
    await sha256File(stored),
    await sha256File(clipFile),
    "the stored bytes are the file's",
  );

  backend.clearLog();
  await withPlayer((driver) => playsToItsEnd(driver, mulUuid));
  assert.deepEqual(
    backend.log({ server: "media" }).map((entry) => entry.path),
    [],
    "after the restart the video comes from the store",
  );
});
