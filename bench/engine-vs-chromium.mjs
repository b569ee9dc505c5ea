// The real player against Debian's Chromium in kiosk mode on the same page, interleaved, each run
// on a fresh Xvfb: start-to-paint, memory (PSS) at rest, CPU while a 720p H.264 video loops.
//
//   node bench/engine-vs-chromium.mjs [--runs 5] [--cpu-seconds 30] [--settle-seconds 3]
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import {
  attachDriver,
  buildDir,
  cpuSeconds,
  devtoolsPage,
  engineProcesses,
  ensureWebSocket,
  freePort,
  makeHome,
  median,
  MiB,
  parseFlags,
  processTable,
  pssBytes,
  screenCounts,
  serveFiles,
  sleep,
  startEngine,
  startFramebufferDisplay,
  stopEngine,
  waitFor,
} from "./lib.mjs";

const run = promisify(execFile);
const BACKEND_PORT = 4000; // the only loopback origin the page may fetch from besides itself

// Static pairing screen shown: white heading text (>= 1500 near-white pixels) on a mostly dark
// screen (under 5% near-white), which rules out both engines' plain white first frame.
const painted = (c) => c.white >= 1500 && c.white < c.total * 0.05;

// Runs in the page in both engines: fetch the video into a blob: URL, play it muted and looping
// over the whole viewport, answer once it is really advancing.
const PLAY_VIDEO = `async () => {
  const response = await fetch("http://127.0.0.1:${BACKEND_PORT}/loop.mp4");
  if (!response.ok) throw new Error("video fetch " + response.status);
  const blob = new Blob([await response.arrayBuffer()], { type: "video/mp4" });
  const video = document.createElement("video");
  video.id = "bench-video";
  video.muted = true;
  video.loop = true;
  video.autoplay = true;
  video.playsInline = true;
  video.style = "position:fixed;left:0;top:0;width:100vw;height:100vh;object-fit:contain;background:#000;z-index:2147483647";
  video.src = URL.createObjectURL(blob);
  document.body.append(video);
  await video.play();
  const start = performance.now();
  while (video.currentTime < 0.5) {
    if (video.error) throw new Error("video error " + video.error.code + " " + video.error.message);
    if (performance.now() - start > 15000) throw new Error("video not advancing");
    await new Promise((r) => setTimeout(r, 50));
  }
  return { width: innerWidth, height: innerHeight, videoWidth: video.videoWidth, videoHeight: video.videoHeight };
}`;

const FRAME_COUNTS = `async () => {
  const video = document.getElementById("bench-video");
  const q = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
  return {
    total: q ? q.totalVideoFrames : video.webkitDecodedFrameCount,
    dropped: q ? q.droppedVideoFrames : video.webkitDroppedFrameCount,
    paused: video.paused,
  };
}`;

// The same policy the player sends with its page (built from the same build configuration), so
// the page runs under identical rules in Chromium.
function pagePolicy() {
  const config = JSON.parse(readFileSync(join(buildDir, "generated", "build-config.json"), "utf8"));
  const ws = config.backendOrigin.replace(/^http/, "ws");
  const storage = config.storageSource;
  return (
    `default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; ` +
    `img-src 'self' blob: ${storage} data:; media-src 'self' blob: ${storage}; ` +
    `connect-src 'self' data: ${config.backendOrigin} ${ws} ${storage}; ` +
    `frame-src blob: https: http:; base-uri 'self'`
  );
}

async function launch(engine, display, home, pagePort) {
  if (engine === "quorvia") {
    const inspectorPort = await freePort();
    const env = { ...display.env, ...home.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, NO_AT_BRIDGE: "1" };
    const t0 = performance.now();
    const child = startEngine(join(buildDir, "quorvia"), [], env);
    return {
      child,
      t0,
      async connect() {
        const driver = await attachDriver(inspectorPort);
        await waitFor("the page's script", () => driver.execute(`done(!!window.__QUORVIA_IPC__)`));
        // Same surface as Chromium's kiosk window: the whole 1280x720 screen.
        await driver.execute(`done(await window.__QUORVIA_IPC__.invoke("enter_kiosk", {}))`);
        await waitFor("the full-screen viewport", () => driver.execute(`done(innerWidth === 1280 && innerHeight === 720)`));
        return {
          evaluate: async (fn) => {
            const answer = await driver.execute(`done({ value: await (${fn})() })`);
            if (answer?.thrown) throw new Error(answer.thrown);
            return answer.value;
          },
          close: () => driver.stop(),
        };
      },
    };
  }
  const devtoolsPort = await freePort();
  const args = [
    "--kiosk",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // Without a window manager kiosk mode does not cover the screen, and the translation bubble
    // would paint over a Spanish page.
    "--window-position=0,0",
    "--window-size=1280,720",
    "--disable-features=Translate",
    `--user-data-dir=${join(home.root, "chromium-profile")}`,
    `--remote-debugging-port=${devtoolsPort}`,
    `http://127.0.0.1:${pagePort}/index.html`,
  ];
  const t0 = performance.now();
  const child = startEngine("chromium", args, { ...display.env, ...home.env });
  return {
    child,
    t0,
    async connect() {
      const page = await waitFor("a DevTools page target", () => devtoolsPage(devtoolsPort), { timeoutMs: 20000 });
      await waitFor("the page loaded", () => page.evaluate(`document.readyState === "complete"`));
      return { evaluate: (fn) => page.evaluate(`(${fn})()`), close: async () => page.close() };
    },
  };
}

async function measure(engine, flags, pagePort) {
  const display = await startFramebufferDisplay();
  const home = makeHome();
  let launched;
  let control;
  try {
    launched = await launch(engine, display, home, pagePort);
    const { child, t0 } = launched;
    let paintSeconds;
    let polls = 0;
    while (paintSeconds === undefined) {
      const at = performance.now();
      if (at - t0 > 30000) throw new Error(`${engine}: nothing painted in 30 s\n${child.output().slice(-2000)}`);
      if (child.exitCode !== null) throw new Error(`${engine} exited early\n${child.output().slice(-2000)}`);
      polls += 1;
      if (painted(screenCounts(display.framebuffer))) paintSeconds = (at - t0) / 1000;
      else await sleep(5);
    }
    await sleep(flags["settle-seconds"] * 1000);
    const resting = engineProcesses(child.pid);
    const pssRest = resting.reduce((sum, p) => sum + pssBytes(p.pid), 0);

    control = await launched.connect();
    const shown = await control.evaluate(PLAY_VIDEO);
    await sleep(2000); // past the start of playback
    const before = processTable();
    const tBefore = performance.now();
    const framesBefore = await control.evaluate(FRAME_COUNTS);
    await sleep(flags["cpu-seconds"] * 1000);
    const framesAfter = await control.evaluate(FRAME_COUNTS);
    const after = processTable();
    const elapsed = (performance.now() - tBefore) / 1000;
    const engineCpu = cpuSeconds(engineProcesses(child.pid, after)) - cpuSeconds(engineProcesses(child.pid, before));
    const xvfbCpu = (after.get(display.xvfb.pid).ticks - before.get(display.xvfb.pid).ticks) / 100;
    const playing = engineProcesses(child.pid);
    const pssVideo = playing.reduce((sum, p) => sum + pssBytes(p.pid), 0);
    // Scaled to the nominal window so short trial runs stay comparable.
    const scale = flags["cpu-seconds"] / elapsed;
    return {
      engine,
      paintSeconds,
      polls,
      pssRest,
      processes: resting.length,
      pssVideo,
      engineCpu: engineCpu * scale,
      xvfbCpu: xvfbCpu * scale,
      fps: (framesAfter.total - framesBefore.total) / elapsed,
      droppedFps: (framesAfter.dropped - framesBefore.dropped) / elapsed,
      viewport: `${shown.width}x${shown.height}`,
      video: `${shown.videoWidth}x${shown.videoHeight}`,
      paused: framesAfter.paused,
    };
  } finally {
    await control?.close().catch(() => undefined);
    await stopEngine(launched?.child);
    await display.stop();
    home.remove();
  }
}

const fmt = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : "n/a");

function report(results, flags) {
  const of = (engine, key) => median(results.filter((r) => r.engine === engine).map((r) => r[key]));
  const rows = [
    ["start to pairing screen painted (s)", "paintSeconds", 3, (v) => v, "<= 0.50"],
    ["memory at rest, PSS all processes (MiB)", "pssRest", 1, MiB, "<= 0.60"],
    [`CPU engine, ${flags["cpu-seconds"]} s of video (s)`, "engineCpu", 2, (v) => v, "<= 1.00"],
    [`CPU Xvfb, ${flags["cpu-seconds"]} s of video (s)`, "xvfbCpu", 2, (v) => v, ""],
    [`CPU engine + Xvfb (s)`, "totalCpu", 2, (v) => v, "<= 1.00"],
    ["memory with video, PSS (MiB)", "pssVideo", 1, MiB, ""],
    ["video frames decoded per second", "fps", 1, (v) => v, ""],
    ["video frames dropped per second", "droppedFps", 1, (v) => v, ""],
    ["processes", "processes", 0, (v) => v, ""],
  ];
  for (const r of results) r.totalCpu = r.engineCpu + r.xvfbCpu;
  const runs = results.filter((r) => r.engine === "quorvia").length;
  console.log(`\nMedians of ${runs} runs each (interleaved, fresh Xvfb 1280x720x24 per run)`);
  const header = ["measure", "quorvia", "chromium", "ratio q/c", "target"];
  const table = rows.map(([label, key, digits, unit, target]) => {
    const q = unit(of("quorvia", key));
    const c = unit(of("chromium", key));
    return [label, fmt(q, digits), fmt(c, digits), c ? fmt(q / c, 2) : "n/a", target];
  });
  const widths = header.map((h, i) => Math.max(h.length, ...table.map((row) => row[i].length)));
  for (const row of [header, ...table]) console.log(row.map((cell, i) => (i ? cell.padStart(widths[i]) : cell.padEnd(widths[i]))).join("  "));
}

async function main() {
  const flags = parseFlags({ runs: 5, "cpu-seconds": 30, "settle-seconds": 3 });
  const work = mkdtempSync(join(tmpdir(), "quorvia-bench-video-"));
  const servers = [];
  const stopAll = async () => {
    for (const server of servers) await server.close();
    rmSync(work, { recursive: true, force: true });
  };
  process.once("SIGINT", () => stopAll().then(() => process.exit(130)));
  try {
    await run("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "10",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", join(work, "loop.mp4"),
    ]);
    servers.push(await serveFiles(work, { port: BACKEND_PORT }).catch((e) => {
      throw new Error(`cannot serve the video on 127.0.0.1:${BACKEND_PORT} (${e.code}); is something else using it?`);
    }));
    const page = await serveFiles(join(buildDir, "page", "dist"), { headers: { "Content-Security-Policy": pagePolicy() } });
    servers.push(page);

    const results = [];
    console.log("run  engine    paint s  PSS rest MiB  procs  CPU engine s  CPU Xvfb s  PSS video MiB  fps  dropped/s  viewport");
    for (let i = 1; i <= flags.runs; i += 1) {
      for (const engine of ["quorvia", "chromium"]) {
        const r = await measure(engine, flags, page.port);
        results.push(r);
        console.log(
          [String(i).padEnd(3), engine.padEnd(8), fmt(r.paintSeconds, 3).padStart(7), fmt(MiB(r.pssRest), 1).padStart(12),
           String(r.processes).padStart(5), fmt(r.engineCpu).padStart(12), fmt(r.xvfbCpu).padStart(10),
           fmt(MiB(r.pssVideo), 1).padStart(13), fmt(r.fps, 1).padStart(4), fmt(r.droppedFps, 1).padStart(9),
           `${r.viewport}${r.paused ? " PAUSED" : ""}`].join("  "),
        );
      }
    }
    report(results, flags);
  } finally {
    await stopAll();
  }
}

if (!ensureWebSocket()) {
  main().catch((error) => {
    console.error(error.stack ?? String(error));
    process.exitCode = 1;
  });
}
