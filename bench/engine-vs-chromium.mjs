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
  buildConfigIn,
  buildDir,
  cpuSeconds,
  devtoolsPage,
  engineProcesses,
  ensureWebSocket,
  freePort,
  playerEnvironment,
  makeHome,
  median,
  MiB,
  parseFlags,
  processLabel,
  processTable,
  pssBytes,
  screenCounter,
  systemBusySeconds,
  serveFiles,
  shownFrameCounter,
  sleep,
  startDisplay,
  startEngine,
  stopEngine,
  waitFor,
} from "./lib.mjs";
import { serveBuiltPage } from "../tests/browser/browser-harness.mjs";

const run = promisify(execFile);
const BACKEND_PORT = 4000; // the only loopback origin the page may fetch from besides itself

// Static pairing screen shown: white heading text (>= 1500 near-white pixels) on a mostly dark
// screen (under 5% near-white), which rules out both engines' plain white first frame.
const painted = (c) => c.white >= 1500 && c.white < c.total * 0.05;

// Runs in the page in both engines: fetch the video into a blob: URL and play it muted over the
// whole viewport; answer once it is really advancing. No `loop`: in WebKitGTK 2.50 here, a blob:
// video with `loop` (or any seek back) fails to decode at once, and a first start sometimes fails
// too ("This file is invalid", or stuck at 0), so the clip is long enough to play straight through
// the measurement and a failed start is retried with a fresh element (attempts are reported).
const PLAY_VIDEO = `async () => {
  const response = await fetch("http://127.0.0.1:${BACKEND_PORT}/clip.mp4");
  if (!response.ok) throw new Error("video fetch " + response.status);
  const blob = new Blob([await response.arrayBuffer()], { type: "video/mp4" });
  const errors = [];
  for (let attempt = 1; attempt <= 5; attempt += 1) {
    const video = document.createElement("video");
    video.id = "bench-video";
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.style = "position:fixed;left:0;top:0;width:100vw;height:100vh;object-fit:contain;background:#000;z-index:2147483647";
    video.src = URL.createObjectURL(blob);
    document.body.append(video);
    video.play().catch(() => undefined);
    const start = performance.now();
    while (!video.error && video.currentTime < 0.5 && performance.now() - start < 6000) {
      await new Promise((r) => setTimeout(r, 50));
    }
    if (!video.error && video.currentTime >= 0.5) {
      return { attempts: attempt, errors, width: innerWidth, height: innerHeight,
               videoWidth: video.videoWidth, videoHeight: video.videoHeight };
    }
    errors.push(video.error ? video.error.message : "not advancing");
    URL.revokeObjectURL(video.src);
    video.remove();
  }
  throw new Error("video never played: " + errors.join("; "));
}`;

const FRAME_COUNTS = `async () => {
  const video = document.getElementById("bench-video");
  const q = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
  return {
    at: performance.now(),
    total: q ? q.totalVideoFrames : video.webkitDecodedFrameCount,
    dropped: q ? q.droppedVideoFrames : video.webkitDroppedFrameCount,
    paused: video.paused,
    ended: video.ended,
    error: video.error ? video.error.message : null,
  };
}`;

async function launch(engine, display, home, pageUrl) {
  if (engine === "quorvia") {
    const { env, inspectorPort } = await playerEnvironment(display, home);
    const t0 = performance.now();
    const child = startEngine(join(buildDir, "quorvia"), [], env);
    return {
      child,
      t0,
      async connect({ first = true } = {}) {
        const driver = await attachDriver(inspectorPort);
        if (first) {
          await waitFor("the page's script", () =>
            driver.execute(`done(!!window.__QUORVIA_IPC__)`),
          );
          // Same surface as Chromium's kiosk window: the whole 1280x720 screen.
          await driver.execute(`done(await window.__QUORVIA_IPC__.invoke("enter_kiosk", {}))`);
          await waitFor("the full-screen viewport", () =>
            driver.execute(`done(innerWidth === 1280 && innerHeight === 720)`),
          );
        }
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
    pageUrl,
  ];
  const t0 = performance.now();
  const child = startEngine("chromium", args, { ...display.env, ...home.env });
  return {
    child,
    t0,
    async connect() {
      const page = await waitFor("a DevTools page target", () => devtoolsPage(devtoolsPort), {
        timeoutMs: 20000,
      });
      await waitFor("the page loaded", () => page.evaluate(`document.readyState === "complete"`));
      return { evaluate: (fn) => page.evaluate(`(${fn})()`), close: async () => page.close() };
    },
  };
}

// Cleanup of the run in progress, for an interrupt.
let cleanupRun;

async function measure(engine, flags, pageUrl) {
  const display = await startDisplay({ framebuffer: true });
  const home = makeHome();
  let launched;
  let control;
  const cleanup = async () => {
    await control?.close().catch(() => undefined);
    await stopEngine(launched?.child);
    await display.stop();
    await home.remove();
  };
  cleanupRun = cleanup;
  try {
    const loadAtStart = Number(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);
    launched = await launch(engine, display, home, pageUrl);
    const { child, t0 } = launched;
    const count = screenCounter(display.framebuffer);
    let paintSeconds;
    try {
      while (paintSeconds === undefined) {
        const at = performance.now();
        if (at - t0 > 30000)
          throw new Error(`${engine}: nothing painted in 30 s\n${child.output().slice(-2000)}`);
        if (child.exitCode !== null)
          throw new Error(`${engine} exited early\n${child.output().slice(-2000)}`);
        // Time of the grab that first shows the screen; resolution is one poll (~10-15 ms).
        if (painted(count())) paintSeconds = (at - t0) / 1000;
        else await sleep(10);
      }
    } finally {
      count.close();
    }
    await sleep(flags["settle-seconds"] * 1000);
    const resting = engineProcesses(child.pid);
    const restingPss = new Map(resting.map((p) => [p.pid, pssBytes(p.pid)]));
    const restingLabels = new Map(resting.map((p) => [p.pid, processLabel(p)]));
    const pssRest = [...restingPss.values()].reduce((a, b) => a + b, 0);

    control = await launched.connect();
    const started = await control.evaluate(PLAY_VIDEO);
    await sleep(2000); // past the start of playback
    const framesBefore = await control.evaluate(FRAME_COUNTS);
    // No automation client connected while CPU is counted; reconnect afterwards for the counts.
    await control.close();
    control = undefined;
    const stopCounting = shownFrameCounter(display.framebuffer);
    const before = processTable();
    const busyBefore = systemBusySeconds();
    const tBefore = performance.now();
    await sleep(flags["cpu-seconds"] * 1000);
    const after = processTable();
    const busyAfter = systemBusySeconds();
    const elapsed = (performance.now() - tBefore) / 1000;
    const shown = await stopCounting();
    control = await launched.connect({ first: false });
    const framesAfter = await control.evaluate(FRAME_COUNTS);
    const frameSeconds = (framesAfter.at - framesBefore.at) / 1000;
    const engineCpu =
      cpuSeconds(engineProcesses(child.pid, after)) -
      cpuSeconds(engineProcesses(child.pid, before));
    const xvfbCpu =
      (after.get(display.server.pid).ticks - before.get(display.server.pid).ticks) / 100;
    const cpuByProcess = {};
    for (const p of engineProcesses(child.pid, after)) {
      const delta = (p.ticks - (before.get(p.pid)?.ticks ?? 0)) / 100;
      const label = processLabel(p);
      cpuByProcess[label] = (cpuByProcess[label] ?? 0) + delta * (flags["cpu-seconds"] / elapsed);
    }
    const pssByProcess = {};
    for (const p of resting) {
      const label = restingLabels.get(p.pid);
      pssByProcess[label] = (pssByProcess[label] ?? 0) + MiB(restingPss.get(p.pid));
    }
    const playing = engineProcesses(child.pid);
    const pssVideo = playing.reduce((sum, p) => sum + pssBytes(p.pid), 0);
    // Scaled to the nominal window so short trial runs stay comparable.
    const scale = flags["cpu-seconds"] / elapsed;
    // Everything else the machine did meanwhile (other jobs, this script): a contention gauge.
    const otherCpu = busyAfter - busyBefore - engineCpu - xvfbCpu;
    return {
      engine,
      paintSeconds,
      pssRest,
      processes: resting.length,
      pssVideo,
      loadAtStart,
      otherCpu: otherCpu * scale,
      engineCpu: engineCpu * scale,
      xvfbCpu: xvfbCpu * scale,
      fps: (framesAfter.total - framesBefore.total) / frameSeconds,
      droppedFps: (framesAfter.dropped - framesBefore.dropped) / frameSeconds,
      cpuByProcess,
      pssByProcess,
      shownFps: shown.frames / shown.seconds,
      viewport: `${started.width}x${started.height}`,
      video: `${started.videoWidth}x${started.videoHeight}`,
      attempts: started.attempts,
      state: framesAfter.error
        ? `ERROR ${framesAfter.error}`
        : framesAfter.ended
          ? "ENDED"
          : framesAfter.paused
            ? "PAUSED"
            : "playing",
    };
  } finally {
    cleanupRun = undefined;
    await cleanup();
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
    ["frames shown on screen per second", "shownFps", 1, (v) => v, ""],
    ["CPU engine + Xvfb per frame shown (ms)", "cpuPerShownFrame", 1, (v) => v, ""],
    ["processes", "processes", 0, (v) => v, ""],
    ["other CPU on the machine in the window (s)", "otherCpu", 2, (v) => v, ""],
    ["1-min load average at run start", "loadAtStart", 2, (v) => v, ""],
  ];
  for (const r of results) {
    r.totalCpu = r.engineCpu + r.xvfbCpu;
    r.cpuPerShownFrame = (1000 * r.totalCpu) / (r.shownFps * flags["cpu-seconds"]);
  }
  const runs = results.filter((r) => r.engine === "quorvia").length;
  console.log(`\nMedians of ${runs} runs each (interleaved, fresh Xvfb 1280x720x24 per run)`);
  const header = ["measure", "quorvia", "chromium", "ratio q/c", "target"];
  const table = rows.map(([label, key, digits, unit, target]) => {
    const q = unit(of("quorvia", key));
    const c = unit(of("chromium", key));
    return [label, fmt(q, digits), fmt(c, digits), c ? fmt(q / c, 2) : "n/a", target];
  });
  const widths = header.map((h, i) => Math.max(h.length, ...table.map((row) => row[i].length)));
  for (const row of [header, ...table])
    console.log(
      row.map((cell, i) => (i ? cell.padStart(widths[i]) : cell.padEnd(widths[i]))).join("  "),
    );

  console.log("\nBy process name (medians; several processes of one name are summed within a run)");
  for (const engine of ["quorvia", "chromium"]) {
    const mine = results.filter((r) => r.engine === engine);
    const names = [
      ...new Set(
        mine.flatMap((r) => Object.keys(r.cpuByProcess).concat(Object.keys(r.pssByProcess))),
      ),
    ];
    for (const name of names) {
      const cpu = median(mine.map((r) => r.cpuByProcess[name] ?? 0));
      const pss = median(mine.map((r) => r.pssByProcess[name] ?? 0));
      console.log(
        `  ${engine.padEnd(8)}  ${name.padEnd(34)}  PSS at rest ${fmt(pss, 1).padStart(6)} MiB   CPU on video ${fmt(cpu, 2).padStart(6)} s`,
      );
    }
  }
}

async function main() {
  const flags = parseFlags({ runs: 5, "cpu-seconds": 30, "settle-seconds": 3 });
  const work = mkdtempSync(join(tmpdir(), "quorvia-bench-video-"));
  const servers = [];
  const stopAll = async () => {
    for (const server of servers) await server.close();
    rmSync(work, { recursive: true, force: true });
  };
  for (const signal of ["SIGINT", "SIGTERM"]) {
    process.once(signal, async () => {
      await cleanupRun?.().catch(() => undefined);
      await stopAll();
      process.exit(130);
    });
  }
  try {
    // Long enough to play straight through warm-up and the CPU window (see PLAY_VIDEO).
    const clipSeconds = Math.ceil(flags["cpu-seconds"] + 10);
    await run("ffmpeg", [
      "-hide_banner",
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=1280x720:rate=30",
      "-t",
      String(clipSeconds),
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-movflags",
      "+faststart",
      "-y",
      join(work, "clip.mp4"),
    ]);
    servers.push(
      await serveFiles(work, { port: BACKEND_PORT }).catch((e) => {
        throw new Error(
          `cannot serve the video on 127.0.0.1:${BACKEND_PORT} (${e.code}); is something else using it?`,
        );
      }),
    );
    const page = await serveBuiltPage(join(buildDir, "page", "dist"), buildConfigIn(buildDir));
    servers.push(page);

    const results = [];
    console.log(
      "run  engine    paint s  PSS rest MiB  procs  CPU engine s  CPU Xvfb s  PSS video MiB  fps  dropped/s  shown/s  viewport   starts  video at end  other CPU s  load",
    );
    for (let i = 1; i <= flags.runs; i += 1) {
      for (const engine of ["quorvia", "chromium"]) {
        const r = await measure(engine, flags, page.url);
        results.push(r);
        console.log(
          [
            String(i).padEnd(3),
            engine.padEnd(8),
            fmt(r.paintSeconds, 3).padStart(7),
            fmt(MiB(r.pssRest), 1).padStart(12),
            String(r.processes).padStart(5),
            fmt(r.engineCpu).padStart(12),
            fmt(r.xvfbCpu).padStart(10),
            fmt(MiB(r.pssVideo), 1).padStart(13),
            fmt(r.fps, 1).padStart(4),
            fmt(r.droppedFps, 1).padStart(9),
            fmt(r.shownFps, 1).padStart(7),
            r.viewport,
            String(r.attempts).padStart(8),
            r.state.padEnd(12),
            fmt(r.otherCpu).padStart(11),
            fmt(r.loadAtStart).padStart(4),
          ].join("  "),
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
