// Media downloads on the real player, into its content store: its memory from the assignment to
// the first frame for clips of three sizes (loopback, and a paced link), what a cut connection and
// a kill -9 make it fetch again, and how fast it caches a large file against curl on loopback and
// against the link's own time on a paced link. Each run on a fresh Xvfb, home and dev backend.
//
//   node bench/media-download.mjs [--sizes 10,200,1000] (MB) [--video-mbit 20]
//     [--paced-mbit 64] [--cache-mbit 100] [--resume-mbit 0] [--only memory,resume,cache]
// A rate of 0 is loopback: no paced runs for --paced-mbit or --cache-mbit, a loopback resume.
import { execFile } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync, watch } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { startDevBackend } from "../dev-backend/index.mjs";
import { backendPorts } from "../tests/host/harness.mjs";
import { BUCKET } from "../tests/host/content-fixtures.mjs";
import { encodeClip } from "../tests/host/video-clips.mjs";
import {
  attachDriver,
  cpuSeconds,
  engineProcesses,
  makeHome,
  MiB,
  parseFlags,
  processLabel,
  sampleUntil,
  startDisplay,
  startPairedPlayer,
  startPlayer,
  systemBusySeconds,
  videoAdvances,
  waitFor,
} from "./lib.mjs";

const run = promisify(execFile);
const flags = parseFlags({
  sizes: "10,200,1000",
  "video-mbit": 20,
  "paced-mbit": 64,
  "cache-mbit": 100,
  "resume-mbit": 0,
  only: "memory,resume,cache",
});
const parts = new Set(flags.only.split(","));
const FOLDER = "descargas";
// Long enough for 1 GB on the slowest link asked for, with room for the player's retries.
const limitMs = (bytes, bps) => 120_000 + (bps ? (bytes / bps) * 1000 * 1.5 : 60_000);
const bytesPerSecond = (mbit) => (mbit * 1e6) / 8;
const MB = (bytes) => bytes / 1e6;

/** Resolves with the time (performance.now()) at which `name` appears in `dir`. */
function appearance(dir, name) {
  let watcher;
  const seen = new Promise((resolve) => {
    watcher = watch(dir, (_event, file) => {
      if (file === name && existsSync(join(dir, name))) resolve(performance.now());
    });
  });
  return { seen: seen.finally(() => watcher.close()), close: () => watcher.close() };
}

async function sha256(file) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest("hex");
}

/** CPU seconds of each of the player's processes since `before` (pid -> seconds), by name. */
function cpuSince(root, before) {
  return engineProcesses(root)
    .map((p) => ({ name: processLabel(p), seconds: cpuSeconds([p]) - (before.get(p.pid) ?? 0) }))
    .filter(({ seconds }) => seconds > 0.05);
}

/** The media server's GETs of the clip, once each has ended (its bytes are then counted). */
async function clipRequests(backend, clip) {
  const gets = () =>
    backend.log({ server: "media", method: "GET", path: `/${FOLDER}/${clip.name}` });
  return waitFor("the clip's answers to end", () => {
    const all = gets();
    return all.every((entry) => entry.status !== null) ? all : null;
  });
}

/**
 * One download of `clip` by a fresh player, on a link paced at `bps` (0: loopback) with the
 * media `faults` added first. With `killAt` (bytes), the player is killed (SIGKILL) once its
 * partial holds that much and started again on the same home. Answers, in seconds after the
 * assignment, when the stored file appeared and when the video first advanced; the PSS peak of the
 * player's processes over that time; the clip's GETs; and the stored file's sha256 when asked.
 */
async function download(clip, { bps = 0, faults = [], killAt = null, digest = false } = {}) {
  const backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  const display = await startDisplay();
  const home = makeHome();
  let app, driver, watcher;
  try {
    backend.putObject(BUCKET, `${FOLDER}/${clip.name}`, {
      file: clip.file,
      contentType: "video/mp4",
    });
    let device, store;
    ({ app, driver, device, store } = await startPairedPlayer(backend, display, home));
    // Only the first rule that matches shapes an answer: a fault keeps the link's pace too.
    const pace = bps ? { throttleBps: bps } : {};
    const faultIds = faults.map(
      (fault) => backend.addFault({ server: "media", path: `/${FOLDER}/`, ...pace, ...fault }).id,
    );
    if (bps) backend.addFault({ server: "media", path: `/${FOLDER}/`, ...pace });
    const mulUuid = randomUUID();
    watcher = appearance(store, mulUuid);
    let firstFrame = null;
    const limit = limitMs(clip.size, bps);
    const busyBefore = systemBusySeconds();
    const cpuBefore = new Map(engineProcesses(app.player.pid).map((p) => [p.pid, cpuSeconds([p])]));
    const t0 = performance.now();
    backend.assign(device.dspUuid, {
      tipo: "playlist",
      items: [
        {
          mulUuid,
          bucket: BUCKET,
          path: FOLDER,
          key: clip.name,
          nombre: clip.name,
          tipo: "video",
          orden: 0,
        },
      ],
    });
    const memory = sampleUntil(home.pss, () => firstFrame !== null, limit);
    memory.catch(() => undefined); // reported where it is awaited
    if (killAt !== null) {
      const partial = join(store, `${mulUuid}.partial`);
      await waitFor(
        `a partial of ${MB(killAt).toFixed(0)} MB`,
        () => existsSync(partial) && statSync(partial).size >= killAt,
        { timeoutMs: limit, everyMs: 5 },
      );
      app.player.kill("SIGKILL");
      await app.player.exited;
      await driver.stop();
      await waitFor("the engine's processes to end", () => home.pss() === 0);
      app = await startPlayer(display, home);
      driver = await attachDriver(app.inspectorPort);
    }
    const cached = (await watcher.seen) - t0;
    const cpu = killAt === null ? cpuSince(app.player.pid, cpuBefore) : null;
    await videoAdvances(driver, limit);
    firstFrame = performance.now() - t0;
    const { peak } = await memory;
    const busy = (systemBusySeconds() - busyBefore) / (firstFrame / 1000);
    const requests = (await clipRequests(backend, clip)).map((entry) => ({
      ...entry,
      faulted: faultIds.includes(entry.fault),
    }));
    const storedSha = digest ? await sha256(join(store, mulUuid)) : null;
    return {
      cached: cached / 1000,
      firstFrame: firstFrame / 1000,
      peak,
      requests,
      storedSha,
      busy,
      cpu,
    };
  } finally {
    watcher?.close();
    await driver?.stop().catch(() => undefined);
    app?.player.kill("SIGKILL");
    await display.stop();
    await home.remove();
    await backend.stop();
  }
}

/** curl -o of the clip's address into a temp folder on the store's disk, and its fsync. */
async function curlDownload(clip, { bps = 0 } = {}) {
  const backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  const dir = mkdtempSync(join(tmpdir(), "quorvia-bench-curl-"));
  try {
    backend.putObject(BUCKET, `${FOLDER}/${clip.name}`, {
      file: clip.file,
      contentType: "video/mp4",
    });
    if (bps) backend.addFault({ server: "media", path: `/${FOLDER}/`, throttleBps: bps });
    const out = join(dir, clip.name);
    const address = backend.mediaAddress(BUCKET, FOLDER, clip.name);
    const t0 = performance.now();
    await run("curl", ["-sSf", "-o", out, address]);
    const fetched = performance.now() - t0;
    await run("sync", [out]);
    const synced = performance.now() - t0;
    if (statSync(out).size !== clip.size) throw new Error("curl fetched a short file");
    return { fetched: fetched / 1000, synced: synced / 1000 };
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await backend.stop();
  }
}

const sent = (requests) => requests.reduce((sum, entry) => sum + entry.bytesSent, 0);
const rate = (bytes, seconds) => `${MB(bytes / seconds).toFixed(1)} MB/s`;
const describeRequest = (entry) =>
  `${entry.headers.range ?? "whole"} → ${entry.status ?? "no answer"}, ` +
  `${MB(entry.bytesSent).toFixed(1)} MB${entry.faulted ? " (the fault)" : ""}`;

function report(label, clip, result) {
  console.log(
    `${label}: cached after ${result.cached.toFixed(2)} s (${rate(clip.size, result.cached)}), ` +
      `first frame ${result.firstFrame.toFixed(2)} s, PSS peak ${MiB(result.peak).toFixed(0)} MiB, ` +
      `fetched ${(sent(result.requests) / clip.size).toFixed(3)}x the file in ` +
      `${result.requests.length} GET(s); machine busy ${result.busy.toFixed(1)} CPUs (player included)` +
      (result.cpu
        ? `; CPU s until cached: ${result.cpu.map((p) => `${p.name} ${p.seconds.toFixed(2)}`).join(", ")}`
        : ""),
  );
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quorvia-bench-download-"));
  const videoBps = flags["video-mbit"] * 1e6;
  const paced = bytesPerSecond(flags["paced-mbit"]);
  const cacheLink = bytesPerSecond(flags["cache-mbit"]);
  try {
    const clips = [];
    for (const megabytes of flags.sizes.split(",").map(Number)) {
      const name = `clip-${megabytes}.mp4`;
      const clip = { name, file: join(dir, name) };
      // The same bit rate at every size: what the engine buffers to play is then the same.
      const seconds = Math.max(2, Math.round((megabytes * 1e6 * 8) / videoBps));
      clip.size = await encodeClip(clip.file, { bytes: megabytes * 1e6, seconds });
      clip.label = `${MB(clip.size).toFixed(0)} MB`;
      clips.push(clip);
    }
    const smallest = clips[0];
    const middle = clips[Math.floor(clips.length / 2)];
    const largest = clips.at(-1);
    const summary = [];

    if (parts.has("memory")) {
      const peaks = new Map();
      for (const clip of clips) {
        const result = await download(clip);
        report(`${clip.label} loopback`, clip, result);
        peaks.set(`${clip.label} loopback`, result.peak);
        if (clip === largest) largest.loopback = result;
      }
      for (const clip of paced ? new Set([smallest, largest]) : []) {
        const result = await download(clip, { bps: paced });
        report(`${clip.label} at ${flags["paced-mbit"]} Mbit/s`, clip, result);
        peaks.set(`${clip.label} at ${flags["paced-mbit"]} Mbit/s`, result.peak);
      }
      for (const [label, peak] of peaks)
        summary.push(`memory ${label}: ${MiB(peak).toFixed(0)} MiB`);
      const link = (bps) => (bps ? ` at ${flags["paced-mbit"]} Mbit/s` : " loopback");
      for (const bps of paced ? [0, paced] : [0]) {
        const big = peaks.get(`${largest.label}${link(bps)}`);
        const small = peaks.get(`${smallest.label}${link(bps)}`);
        summary.push(
          `memory ${largest.label} / ${smallest.label}${link(bps)}: ${(big / small).toFixed(2)}x (goal ≤ 1.3x)`,
        );
      }
    }

    if (parts.has("resume")) {
      const clip = middle;
      // Inside the first request: the player asks for 8 MiB a request, so a later byte of the
      // file is never in the first answer.
      const cutAt = 5_000_000;
      const resumeLink = bytesPerSecond(flags["resume-mbit"]);
      const result = await download(clip, {
        bps: resumeLink,
        faults: [{ method: "GET", cutAfterBytes: cutAt, times: 1 }],
        killAt: Math.floor(clip.size * 0.65),
        digest: true,
      });
      const link = resumeLink ? `at ${flags["resume-mbit"]} Mbit/s` : "loopback";
      report(`${clip.label} ${link}, first GET cut at 5 MB, killed at 65 %`, clip, result);
      for (const entry of result.requests) console.log(`  GET ${describeRequest(entry)}`);
      const same = result.storedSha === (await sha256(clip.file));
      summary.push(
        `resume ${clip.label} ${link}, one cut and one kill -9: fetched ` +
          `${(sent(result.requests) / clip.size).toFixed(3)}x the file (goal ≤ 1.05), ` +
          `stored file ${same ? "equals" : "DIFFERS FROM"} the source`,
      );
    }

    if (parts.has("cache")) {
      const clip = largest;
      const player = clip.loopback ?? (await download(clip));
      if (!clip.loopback) report(`${clip.label} loopback`, clip, player);
      const curl = await curlDownload(clip);
      console.log(
        `${clip.label} curl -o loopback: ${curl.fetched.toFixed(2)} s (${rate(clip.size, curl.fetched)}), ` +
          `with its fsync ${curl.synced.toFixed(2)} s`,
      );
      summary.push(
        `cache ${clip.label} loopback: player ${rate(clip.size, player.cached)} (goal ≥ 120), ` +
          `curl ${rate(clip.size, curl.fetched)} (${rate(clip.size, curl.synced)} with fsync), ` +
          `player time / curl time ${(player.cached / curl.fetched).toFixed(2)}x`,
      );
      if (cacheLink) {
        const pacedPlayer = await download(clip, { bps: cacheLink });
        report(`${clip.label} at ${flags["cache-mbit"]} Mbit/s`, clip, pacedPlayer);
        const pacedCurl = await curlDownload(clip, { bps: cacheLink });
        const linkTime = clip.size / cacheLink;
        summary.push(
          `cache ${clip.label} at ${flags["cache-mbit"]} Mbit/s: player ${pacedPlayer.cached.toFixed(1)} s, ` +
            `link ${linkTime.toFixed(1)} s: ${(pacedPlayer.cached / linkTime).toFixed(3)}x (goal ≤ 1.05); ` +
            `curl on the same pacing ${pacedCurl.fetched.toFixed(1)} s ` +
            `(${(pacedCurl.fetched / linkTime).toFixed(3)}x the link)`,
        );
      }
    }

    console.log(`\n${summary.join("\n")}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exitCode = 1;
});
