// Memory and time to first frame of a cached video, against its size: the real player playing it
// from its content store, side by side with Debian's Chromium playing the same file from a
// loopback address. Clips: the same 12 s picture encoded at constant bit rate to each size
// (tests/host/video-clips.mjs), each played twice over on a fresh Xvfb and home.
//
//   node bench/media-memory.mjs [--sizes 10,160,1024] (MB)
import { randomUUID } from "node:crypto";
import { linkSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startDevBackend } from "../dev-backend/index.mjs";
import { encodeClip } from "../tests/host/video-clips.mjs";
import {
  devtoolsPage,
  engineProcesses,
  ensureWebSocket,
  freePort,
  makeHome,
  MiB,
  parseFlags,
  pssBytes,
  sampleUntil,
  serveFiles,
  startDisplay,
  startEngine,
  startPairedPlayer,
  stopEngine,
  videoAdvances,
  waitFor,
} from "./lib.mjs";

const flags = parseFlags({ sizes: "10,160,1024" });
const SECONDS = 12;
const BUCKET = "quorvia-produccion";

async function player(clip) {
  const backend = await startDevBackend({ port: 4000, mediaPort: 4001, demoMedia: false });
  const display = await startDisplay();
  const home = makeHome();
  let app;
  let driver;
  try {
    let device, store;
    ({ app, driver, device, store } = await startPairedPlayer(backend, display, home));
    // Each content load removes the media the content does not use: the clip goes in after the
    // first one.
    const mulUuid = randomUUID();
    linkSync(clip.file, join(store, mulUuid));
    const showings = () =>
      backend.device(device.dspUuid).reproducciones.filter((r) => r.mulUuid === mulUuid).length;
    const item = { mulUuid, bucket: BUCKET, path: "medios", key: "clip.mp4", nombre: "clip" };
    const t0 = performance.now();
    backend.assign(device.dspUuid, {
      tipo: "playlist",
      items: [{ ...item, tipo: "video", orden: 0 }],
    });
    await videoAdvances(driver, 120_000);
    const firstFrame = (performance.now() - t0) / 1000;
    const before = showings();
    const memory = await sampleUntil(home.pss, () => showings() >= before + 2, 120_000);
    return { firstFrame, ...memory };
  } finally {
    await driver?.stop().catch(() => undefined);
    app?.player.kill();
    await display.stop();
    await home.remove();
    await backend.stop();
  }
}

async function chromium(clip, dir) {
  const files = await serveFiles(dir);
  const display = await startDisplay();
  const home = makeHome();
  const devtoolsPort = await freePort();
  const child = startEngine(
    "chromium",
    [
      ...["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      ...[
        "--disable-component-update",
        "--disable-sync",
        "--autoplay-policy=no-user-gesture-required",
      ],
      ...["--window-position=0,0", "--window-size=1280,720", "--kiosk"],
      `--user-data-dir=${join(home.root, "chromium-profile")}`,
      `--remote-debugging-port=${devtoolsPort}`,
      "about:blank",
    ],
    { ...display.env, ...home.env },
  );
  let page;
  try {
    page = await waitFor("a DevTools page target", () => devtoolsPage(devtoolsPort));
    const address = `http://127.0.0.1:${files.port}/${clip.name}`;
    const firstFrame = await page.evaluate(`new Promise((resolve, reject) => {
      const video = document.createElement("video");
      video.id = "video";
      video.muted = true;
      video.loop = true;
      video.style = "position:fixed;inset:0;width:100vw;height:100vh;background:#000";
      const t0 = performance.now();
      video.requestVideoFrameCallback(() => resolve((performance.now() - t0) / 1000));
      video.onerror = () => reject(new Error(video.error.message));
      video.src = ${JSON.stringify(address)};
      document.body.append(video);
      video.play();
    })`);
    const end = Date.now() + 2 * SECONDS * 1000;
    const pss = () => engineProcesses(child.pid).reduce((sum, p) => sum + pssBytes(p.pid), 0);
    const memory = await sampleUntil(pss, () => Date.now() >= end, 3 * SECONDS * 1000);
    return { firstFrame, ...memory };
  } finally {
    page?.close();
    await stopEngine(child);
    await files.close();
    await display.stop();
    await home.remove();
  }
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quorvia-bench-media-"));
  try {
    const rows = [];
    for (const megabytes of flags.sizes.split(",").map(Number)) {
      const clip = { name: `clip-${megabytes}.mp4`, file: join(dir, `clip-${megabytes}.mp4`) };
      clip.size = await encodeClip(clip.file, { bytes: megabytes * 1e6, seconds: SECONDS });
      const ours = await player(clip);
      const theirs = await chromium(clip, dir);
      rows.push({ size: clip.size, ours, theirs });
      console.log(
        `${(clip.size / 1e6).toFixed(0)} MB: player first frame ${ours.firstFrame.toFixed(2)} s, ` +
          `memory peak ${MiB(ours.peak).toFixed(0)} MiB (median ${MiB(ours.median).toFixed(0)}); ` +
          `Chromium ${theirs.firstFrame.toFixed(2)} s, peak ${MiB(theirs.peak).toFixed(0)} MiB ` +
          `(median ${MiB(theirs.median).toFixed(0)})`,
      );
    }
    const [first] = rows;
    console.log(
      "\n| file | player peak (x smallest) | player 1st frame | Chromium peak (x smallest) | Chromium 1st frame |",
    );
    console.log("|---|---|---|---|---|");
    for (const { size, ours, theirs } of rows) {
      console.log(
        `| ${(size / 1e6).toFixed(0)} MB | ${MiB(ours.peak).toFixed(0)} MiB (${(ours.peak / first.ours.peak).toFixed(2)}x) | ` +
          `${ours.firstFrame.toFixed(2)} s | ${MiB(theirs.peak).toFixed(0)} MiB (${(theirs.peak / first.theirs.peak).toFixed(2)}x) | ` +
          `${theirs.firstFrame.toFixed(2)} s |`,
      );
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The parent only re-runs the script with DevTools' WebSocket available.
if (!ensureWebSocket()) {
  main().catch((error) => {
    console.error(error.stack ?? String(error));
    process.exitCode = 1;
  });
}
