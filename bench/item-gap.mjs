// The gap between the end of one cached playlist item and the first frame of the next, for
// image→image and video→video, in the real player (WebKitGTK) and in Debian's Chromium on the
// same built page, against the dev backend on loopback.
//
//   node bench/item-gap.mjs [--transitions 12] [--image-seconds 2] [--video-seconds 1]
//                           [--colours 4] [--poll-ms 1] [--only quorvia|chromium]
//                           [--kinds image,video] [--dump raw.json] [--wait-ports 300]
//
// Uses its own build directory (build-bench, backend 127.0.0.1:4100, media *.localhost:4101) so
// it never shares ports with the tests; configures and builds it when missing. Waits (bounded)
// while another job holds those ports. One engine session per kind: the page re-reads its
// content only now and then, so a reassignment mid-session would cost up to a minute.
import { execFile, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Worker } from "node:worker_threads";

import { chromium } from "playwright-core";

import { startDevBackend } from "../dev-backend/index.mjs";
import {
  attachDriver,
  buildConfigIn,
  playerEnvironment,
  makeHome,
  median,
  parseFlags,
  serveFiles,
  sleep,
  startDisplay,
  startEngine,
  stopEngine,
  waitFor,
} from "./lib.mjs";
import {
  WEBKIT_MEDIA_ORIGIN,
  pagePolicy,
  provideHostTransport,
} from "../tests/browser/browser-harness.mjs";
import { startBridge } from "../tests/host/harness.mjs";

const run = promisify(execFile);
const repo = new URL("..", import.meta.url).pathname;
const BUILD = join(repo, "build-bench");
const BACKEND_PORT = 4100;
const MEDIA_PORT = 4101;
const BUCKET = "quorvia-produccion";
const CONFIGURE = [
  ["-S", repo, "-B", BUILD, "-G", "Ninja", "-DQUORVIA_BUILD_TESTS=OFF", "-DQUORVIA_AUTOMATION=ON"],
  [
    `-DQUORVIA_BACKEND_ORIGIN=http://127.0.0.1:${BACKEND_PORT}`,
    `-DQUORVIA_PANEL_URL=http://127.0.0.1:${BACKEND_PORT}/panel`,
    `-DQUORVIA_S3_ENDPOINT=http://localhost:${MEDIA_PORT}`,
    `-DQUORVIA_STORAGE_SOURCE=http://*.localhost:${MEDIA_PORT}`,
  ],
].flat();

// Solid colours, one per item; the two kinds use different sets so that the screen tells the
// phases apart. A video colour goes through yuv420p, hence the tolerance of the classifier.
const PALETTES = {
  image: [
    ["red", 0xff0000],
    ["green", 0x00ff00],
    ["blue", 0x0000ff],
    ["yellow", 0xffff00],
    ["white", 0xffffff],
    ["purple", 0x800080],
  ],
  video: [
    ["cyan", 0x00ffff],
    ["magenta", 0xff00ff],
    ["orange", 0xff8000],
    ["grey", 0x808080],
    ["navy", 0x000080],
    ["olive", 0x808000],
  ],
};
// Sample points away from the middle of the screen, where the player writes its status texts.
const POINTS = [
  [200, 120],
  [640, 120],
  [1080, 120],
  [200, 600],
  [1080, 600],
];

// Reads the sample points straight from Xvfb's screen file every `everyMs` and reports each
// change of what they show: one palette colour at all points, "black", "other" or "mixed".
const POLLER = `
const { parentPort, workerData } = require("node:worker_threads");
const { openSync, readSync, closeSync } = require("node:fs");
const { framebuffer, points, palette, everyMs, control } = workerData;
const stop = new Int32Array(control);
const fd = openSync(framebuffer, "r");
const head = Buffer.alloc(100);
readSync(fd, head, 0, 100, 0);
const h = (i) => head.readUInt32BE(i * 4);
const [headerSize, bitsPerPixel, bytesPerLine, byteOrder] = [h(0), h(11), h(12), h(7)];
const masks = [h(14), h(15), h(16)];
if (bitsPerPixel !== 32 || byteOrder !== 0) throw new Error("unexpected framebuffer layout");
const data = headerSize + h(19) * 12;
const shifts = masks.map((m) => 31 - Math.clz32(m & -m));
const offsets = points.map(([x, y]) => data + y * bytesPerLine + x * 4);
const pixel = Buffer.alloc(4);
const classify = (v) => {
  const [r, g, b] = masks.map((m, i) => (v & m) >>> shifts[i]);
  for (const [name, c] of palette) {
    if (Math.max(Math.abs(r - (c >> 16)), Math.abs(g - ((c >> 8) & 255)), Math.abs(b - (c & 255))) <= 60)
      return name;
  }
  return r < 40 && g < 40 && b < 40 ? "black" : "other";
};
const nap = new Int32Array(new SharedArrayBuffer(4));
let last = null, polls = 0, slow = 0, previous = 0, first = 0;
while (Atomics.load(stop, 0) === 0) {
  const t = performance.timeOrigin + performance.now();
  if (polls === 0) first = t;
  else if (t - previous > 4) slow += 1;
  previous = t;
  polls += 1;
  let state = null;
  for (const offset of offsets) {
    readSync(fd, pixel, 0, 4, offset);
    const c = classify(pixel.readUInt32LE(0));
    if (state === null) state = c;
    else if (state !== c) { state = "mixed"; break; }
  }
  if (state !== last) { parentPort.postMessage({ t, state }); last = state; }
  Atomics.wait(nap, 0, 0, everyMs);
}
closeSync(fd);
parentPort.postMessage({ done: true, polls, slow, seconds: (previous - first) / 1000 });
`;

// Runs in the page, identically in both engines. Records, per shown item: when the previous item
// ended (a video's "ended", seen in the capture phase before the page's own listener; for an
// image, its element getting hidden when the page's timer fires), when the new source became
// visible, the first animation frame after that, the first frame at which the media was ready
// to draw (image decoded / video with current data), "playing", and the first video frame
// callback where the engine has one. Times are performance.now(); `origin` maps them to the wall
// clock that the screen poller uses.
const INSTRUMENT = `(() => {
  if (window.__benchGap) return true;
  // Looked up each time: the page may swap a ready helper element in under the same id.
  const img = () => document.getElementById("imagen");
  const video = () => document.getElementById("video");
  const now = () => performance.now();
  const rec = {
    origin: performance.timeOrigin,
    shows: [],
    videoErrors: 0,
    videoFrameCallback: typeof video().requestVideoFrameCallback === "function",
  };
  window.__benchGap = rec;
  let end = null;
  let showing = null;
  document.addEventListener("ended", (event) => {
    if (event.target === video() && end === null) end = { kind: "video", at: now() };
  }, true);
  document.addEventListener("error", (event) => {
    if (event.target === video()) rec.videoErrors += 1;
  }, true);
  const observer = new MutationObserver((records) => {
    const at = now();
    for (const r of records) {
      if (r.attributeName === "hidden" && r.oldValue === null && end === null &&
          showing !== null && showing.kind === "image" && r.target === showing.el) {
        end = { kind: "image", at };
      }
    }
    const v = video();
    const i = img();
    const el = !v.hidden && v.getAttribute("src") ? v
      : !i.hidden && i.getAttribute("src") ? i : null;
    if (el === null) return;
    const src = el.getAttribute("src");
    if (showing !== null && showing.el === el && showing.src === src) return;
    const kind = el === i ? "image" : "video";
    showing = { el, src, kind };
    const show = {
      kind, src, shown: at,
      endKind: end ? end.kind : null, end: end ? end.at : null,
      frame: null, content: null, playing: null, videoFrame: null,
    };
    end = null;
    rec.shows.push(show);
    const id = el.id;
    const current = () => el.id === id && el.getAttribute("src") === src && !el.hidden;
    const tick = () => {
      const t = now();
      if (show.frame === null) show.frame = t;
      if (!current()) return;
      const ready = kind === "image" ? el.complete && el.naturalWidth > 0 : el.readyState >= 2;
      if (ready) show.content = t;
      else if (t - at < 10000) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    if (kind === "video") {
      const onPlaying = () => {
        if (current() && show.playing === null) show.playing = now();
        el.removeEventListener("playing", onPlaying);
      };
      el.addEventListener("playing", onPlaying);
      if (rec.videoFrameCallback) {
        el.requestVideoFrameCallback(() => { if (current()) show.videoFrame = now(); });
      }
    }
  });
  observer.observe(document.getElementById("pantalla-reproductor"), {
    subtree: true,
    attributes: true,
    attributeFilter: ["hidden", "src", "id"],
    attributeOldValue: true,
  });
  return true;
})()`;

const CLOCK = `performance.timeOrigin + performance.now()`;

const epochNow = () => performance.timeOrigin + performance.now();

// Every temp dir, server and process still to stop, newest first; run on exit and on signals.
const cleanups = [];
async function cleanUp() {
  while (cleanups.length)
    await cleanups
      .pop()()
      .catch(() => undefined);
}

async function claimBackend(waitSeconds) {
  const deadline = Date.now() + waitSeconds * 1000;
  let told = false;
  for (;;) {
    try {
      return await startDevBackend({ port: BACKEND_PORT, mediaPort: MEDIA_PORT, demoMedia: false });
    } catch (e) {
      if (e.code !== "EADDRINUSE" || Date.now() > deadline) {
        throw new Error(
          `cannot start the dev backend on :${BACKEND_PORT}/:${MEDIA_PORT} (${e.code ?? e.message})`,
        );
      }
      if (!told)
        console.log(`ports ${BACKEND_PORT}/${MEDIA_PORT} busy; waiting up to ${waitSeconds} s`);
      told = true;
      await sleep(1000);
    }
  }
}

async function ensureBuild() {
  if (!existsSync(join(BUILD, "CMakeCache.txt"))) {
    console.log(`configuring ${BUILD} (backend :${BACKEND_PORT}, media :${MEDIA_PORT}) …`);
    await run("cmake", CONFIGURE, { maxBuffer: 1 << 26 });
  }
  // A no-op when up to date; keeps the program and page in step with the sources.
  await run("cmake", ["--build", BUILD], { maxBuffer: 1 << 26 });
}

async function makeMedia(dir, flags) {
  const ffmpeg = (args) => run("ffmpeg", ["-hide_banner", "-loglevel", "error", ...args, "-y"]);
  const colour = (c) => `0x${c.toString(16).padStart(6, "0")}`;
  const files = { image: [], video: [] };
  for (let i = 0; i < flags.colours; i += 1) {
    const [name, c] = PALETTES.image[i];
    const file = join(dir, `img-${name}.png`);
    await ffmpeg(["-f", "lavfi", "-i", `color=c=${colour(c)}:s=1280x720`, "-frames:v", "1", file]);
    files.image.push({ name, file, contentType: "image/png" });
  }
  for (let i = 0; i < flags.colours; i += 1) {
    const [name, c] = PALETTES.video[i];
    const file = join(dir, `vid-${name}.mp4`);
    await ffmpeg([
      ...["-f", "lavfi", "-i", `color=c=${colour(c)}:s=1280x720:r=30`],
      ...["-t", String(flags["video-seconds"]), "-an", "-c:v", "libx264", "-pix_fmt", "yuv420p"],
      ...["-movflags", "+faststart", file],
    ]);
    files.video.push({ name, file, contentType: "video/mp4" });
  }
  return files;
}

function playlist(kind, files, flags) {
  return {
    tipo: "playlist",
    nombre: `bench ${kind}`,
    items: files[kind].map((f, orden) => ({
      mulUuid: randomUUID(),
      nombre: f.name,
      tipo: kind === "image" ? "imagen" : "video",
      bucket: BUCKET,
      path: "bench",
      key: f.file.split("/").at(-1),
      duracionSeg: kind === "image" ? flags["image-seconds"] : flags["video-seconds"],
      orden,
    })),
  };
}

// quorvia-bridge of this build, on the given home: the secret store and cache of the program.
const startBridgeOn = (env) => startBridge({ ...process.env, ...env, DISPLAY: "" }, BUILD);

// Starts the engine on the display with the stored token; answers an object that evaluates
// expressions in the page.
async function launch(engine, display, home, pageUrl, cleanups) {
  if (engine === "quorvia") {
    const { env, inspectorPort } = await playerEnvironment(display, home);
    const child = startEngine(join(BUILD, "quorvia"), [], env);
    cleanups.push(() => stopEngine(child));
    const driver = await attachDriver(inspectorPort);
    cleanups.push(() => driver.stop());
    const evaluate = async (expression) => {
      const answer = await driver.execute(`done({ value: await (${expression}) })`);
      if (answer?.thrown) throw new Error(answer.thrown);
      return answer.value;
    };
    await waitFor("the page's script", () => evaluate(`!!window.__QUORVIA_IPC__`));
    return { evaluate, output: () => child.output() };
  }
  const bridge = startBridgeOn(home.env);
  cleanups.push(() => bridge.stop());
  // A persistent context: its first window is the one started with --kiosk (a new context's
  // window would have the browser's toolbars).
  const context = await chromium.launchPersistentContext(join(home.root, "chromium-profile"), {
    executablePath: "/usr/bin/chromium",
    headless: false,
    viewport: null,
    env: { ...display.env, ...home.env },
    args: [
      "--kiosk",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-features=Translate",
      "--window-position=0,0",
      "--window-size=1280,720",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
  cleanups.push(() => context.close());
  const tab = context.pages()[0] ?? (await context.newPage());
  const output = [];
  tab.on("console", (m) => output.push(`${m.type()}: ${m.text()}`));
  await provideHostTransport(tab, bridge);
  await tab.goto(pageUrl);
  return { evaluate: (expression) => tab.evaluate(expression), output: () => output.join("\n") };
}

// Offset of the page's wall clock (timeOrigin + now) from this process's, from the exchange
// with the shortest round trip; its uncertainty is half that round trip.
async function clockOffset(evaluate) {
  let best = { rtt: Infinity, offset: NaN };
  for (let i = 0; i < 7; i += 1) {
    const before = epochNow();
    const page = await evaluate(CLOCK);
    const after = epochNow();
    if (after - before < best.rtt)
      best = { rtt: after - before, offset: page - (before + after) / 2 };
  }
  return best;
}

// From the poller's changes: each arrival of a palette colour other than the last one shown, with
// the moment the previous colour left the screen and the states in between.
function arrivals(changes, names) {
  const out = [];
  let lastColour = null;
  let leftAt = null;
  let via = new Set();
  const seen = new Set();
  for (const { t, state } of changes) {
    if (names.includes(state) && state !== lastColour) {
      out.push({
        colour: state,
        t,
        previous: lastColour,
        // Zero when the new colour replaced the old one from one screen read to the next.
        hole: lastColour === null ? NaN : leftAt === null ? 0 : t - leftAt,
        via: [...via],
        cached: seen.has(state),
      });
      seen.add(state);
      lastColour = state;
      leftAt = null;
      via = new Set();
    } else if (state !== lastColour && lastColour !== null) {
      leftAt ??= t;
      via.add(state);
    } else if (state === lastColour) {
      leftAt = null; // flicker back to the same colour
      via = new Set();
    }
  }
  return out;
}

// One session: a fresh display, home and device with the playlist of one kind, until enough
// cached transitions reached the screen, the loop stalls, or the time is up.
async function measure(engine, kind, flags, scene) {
  const { backend, files, pageUrl } = scene;
  const loadBefore = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  // This engine's own cleanups, run at its end (or by the global cleanup on an error/signal).
  const local = [];
  const cleanUpLocal = async () => {
    while (local.length)
      await local
        .pop()()
        .catch(() => undefined);
  };
  cleanups.push(cleanUpLocal);
  const display = await startDisplay({ framebuffer: true });
  local.push(() => display.stop());
  const home = makeHome();
  local.push(() => home.remove());

  const token = `bench-${randomUUID()}`;
  const device = backend.createDevice({ nombre: `bench ${engine}`, dspToken: token });
  backend.assign(device.dspUuid, playlist(kind, files, flags));
  // The page reads its token from the secret store; the program's store is the bridge's.
  const storing = startBridgeOn(home.env);
  const stored = await storing.ask("guardar_secreto", {
    key: "sesion-dsp-token",
    dataBase64: Buffer.from(token).toString("base64"),
  });
  await storing.stop();
  if (!("ok" in stored)) throw new Error(`storing the token: ${JSON.stringify(stored)}`);

  const control = new SharedArrayBuffer(4);
  const changes = [];
  let pollStats;
  const palette = [...PALETTES.image, ...PALETTES.video];
  const poller = new Worker(POLLER, {
    eval: true,
    workerData: {
      framebuffer: display.framebuffer,
      points: POINTS,
      palette,
      everyMs: flags["poll-ms"],
      control,
    },
  });
  const pollerDone = new Promise((resolve, reject) => {
    poller.on("message", (m) => (m.done ? ((pollStats = m), resolve()) : changes.push(m)));
    poller.on("error", reject);
  });
  const stopPoller = async () => {
    Atomics.store(new Int32Array(control), 0, 1);
    await Promise.race([pollerDone, sleep(3000)]);
    await poller.terminate();
  };
  local.push(stopPoller);

  const page = await launch(engine, display, home, pageUrl, local);
  await waitFor("the instrumentation", () => page.evaluate(INSTRUMENT), { timeoutMs: 30000 });

  const names = PALETTES[kind].slice(0, flags.colours).map(([n]) => n);
  const seconds = kind === "image" ? flags["image-seconds"] : flags["video-seconds"];
  const timeoutMs = (flags.colours + flags.transitions + 2) * seconds * 1000 + 40000;
  const stallMs = seconds * 1000 + 10000;
  const started = Date.now();
  let stalled = null;
  for (;;) {
    await sleep(200);
    const seen = arrivals(changes, names);
    if (seen.filter((a) => a.cached).length >= flags.transitions + 1) break;
    if (Date.now() - started > timeoutMs) break;
    const last = seen.at(-1);
    if (last && epochNow() - last.t > stallMs) {
      stalled = `on ${changes.at(-1)?.state} after ${seen.length} items shown`;
      break;
    }
  }
  const phaseSeconds = (Date.now() - started) / 1000;

  const record = await page.evaluate(`window.__benchGap`);
  record.viewport = await page.evaluate(`innerWidth + "x" + innerHeight`);
  const clock = await clockOffset(page.evaluate);
  const loadAfter = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  await stopPoller();
  await cleanUpLocal();
  cleanups.splice(cleanups.indexOf(cleanUpLocal), 1);
  return {
    engine,
    kind,
    record,
    changes,
    clock,
    pollStats,
    names,
    phaseSeconds,
    stalled,
    load: `${loadBefore} → ${loadAfter}`,
    console: page.output(),
  };
}

// One session's cached transitions: page-side figures, their screen counterparts, and what the
// screen alone shows.
function analyse(session, flags) {
  const { kind, record, changes, names } = session;
  const screen = arrivals(changes, names);
  const shows = record.shows.filter((s) => s.kind === kind);
  const seen = new Set();
  const rows = [];
  let previous = null;
  for (const s of shows) {
    // The cache hands out one local address per file, so a source seen before is a cached item.
    const cached = seen.has(s.src);
    seen.add(s.src);
    if (cached && s.endKind === kind && s.end !== null) {
      // Both clocks are the system's wall clock; the measured offset is only reported (through
      // WebDriver its uncertainty is larger than the offset itself).
      const endEpoch = record.origin + s.end;
      const match = screen.find((a) => a.t >= endEpoch - 30 && a.t <= endEpoch + 5000);
      rows.push({
        frame: s.frame - s.end,
        content: s.content === null ? NaN : s.content - s.end,
        playing: s.playing === null ? NaN : s.playing - s.end,
        videoFrame: s.videoFrame === null ? NaN : s.videoFrame - s.end,
        screen: match ? match.t - endEpoch : NaN,
        lateness:
          kind === "image" && previous
            ? s.end - previous.shown - flags["image-seconds"] * 1000
            : NaN,
      });
    }
    previous = s;
  }
  const cachedScreen = screen.filter((a) => a.cached);
  const nominal = (kind === "image" ? flags["image-seconds"] : flags["video-seconds"]) * 1000;
  const periods = [];
  for (let i = 1; i < screen.length; i += 1) {
    if (screen[i].cached) periods.push(screen[i].t - screen[i - 1].t - nominal);
  }
  const via = {};
  for (const a of cachedScreen) {
    const key = a.via.length ? a.via.join("+") : "direct";
    via[key] = (via[key] ?? 0) + 1;
  }
  return { rows, holes: cachedScreen.map((a) => a.hole), periods, via, shows: shows.length };
}

const p90 = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil(0.9 * sorted.length) - 1)];
};
const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : "n/a");

const MEASURES = [
  [
    "image",
    "end → first frame after the new image is shown (rAF)",
    (a) => a.rows.map((r) => r.frame),
  ],
  ["image", "end → first frame with the image decoded (rAF)", (a) => a.rows.map((r) => r.content)],
  ["image", "end → next colour on screen (framebuffer)", (a) => a.rows.map((r) => r.screen)],
  ["image", "screen: neither colour shown", (a) => a.holes],
  ["image", "timer lateness (end − shown − duration)", (a) => a.rows.map((r) => r.lateness)],
  [
    "video",
    "end → first frame after the new video is shown (rAF)",
    (a) => a.rows.map((r) => r.frame),
  ],
  ["video", "end → first frame with current data (rAF)", (a) => a.rows.map((r) => r.content)],
  ["video", 'end → "playing"', (a) => a.rows.map((r) => r.playing)],
  ["video", "end → first video frame callback", (a) => a.rows.map((r) => r.videoFrame)],
  ["video", "end → next colour on screen (framebuffer)", (a) => a.rows.map((r) => r.screen)],
  ["video", "screen: neither colour shown", (a) => a.holes],
  ["video", "screen: on-screen period − clip length", (a) => a.periods],
];

function report(sessions, engines, kinds, flags) {
  const analysed = new Map(sessions.map((s) => [`${s.engine}/${s.kind}`, analyse(s, flags)]));
  console.log("\nSessions");
  for (const s of sessions) {
    const a = analysed.get(`${s.engine}/${s.kind}`);
    // Share of the observed time per screen state: what the sample points saw.
    const share = {};
    for (let i = 0; i + 1 < s.changes.length; i += 1) {
      share[s.changes[i].state] =
        (share[s.changes[i].state] ?? 0) + s.changes[i + 1].t - s.changes[i].t;
    }
    const total = Object.values(share).reduce((x, y) => x + y, 0);
    const polls = s.pollStats
      ? `${fmt(s.pollStats.polls / s.pollStats.seconds, 0)}/s, ${s.pollStats.slow} gaps > 4 ms`
      : "n/a";
    console.log(
      `  ${s.engine} ${s.kind}: ${a.rows.length} cached transitions timed in the page, ` +
        `${a.holes.length} on screen (${a.shows} items shown, ${fmt(s.phaseSeconds, 0)} s` +
        `${s.stalled ? `, STALLED ${s.stalled}` : ""}); viewport ${s.record.viewport}` +
        (s.kind === "video"
          ? `; video errors ${s.record.videoErrors}, frame callback ${s.record.videoFrameCallback ? "yes" : "no"}`
          : ""),
    );
    console.log(
      `    between colours: ${
        Object.entries(a.via)
          .map(([w, n]) => `${w} ×${n}`)
          .join(", ") || "none"
      }; ` +
        `screen time ${Object.entries(share)
          .sort((x, y) => y[1] - x[1])
          .map(([state, ms]) => `${state} ${fmt((100 * ms) / total, 0)}%`)
          .join(" ")}`,
    );
    console.log(
      `    page clock − node clock ${fmt(s.clock.offset, 2)} ms (±${fmt(s.clock.rtt / 2, 2)}); ` +
        `screen polls ${polls}; load ${s.load}`,
    );
  }
  console.log(`\nCached transitions, milliseconds: median / p90 (n)`);
  const both = engines.length === 2;
  const header = ["kind", "measure", ...engines, ...(both ? ["q/c medians"] : [])];
  const table = MEASURES.filter(([kind]) => kinds.includes(kind)).map(([kind, label, pick]) => {
    const cells = engines.map((e) => {
      const a = analysed.get(`${e}/${kind}`);
      const values = a ? pick(a).filter(Number.isFinite) : [];
      return { med: median(values), p90: p90(values), n: values.length };
    });
    const ratio = both && cells[1].med > 0 ? fmt(cells[0].med / cells[1].med, 2) : "n/a";
    return [
      kind,
      label,
      ...cells.map((c) => `${fmt(c.med)} / ${fmt(c.p90)} (${c.n})`),
      ...(both ? [ratio] : []),
    ];
  });
  const widths = header.map((h, i) => Math.max(h.length, ...table.map((row) => row[i].length)));
  for (const row of [header, ...table]) {
    const cells = row.map((cell, i) => (i < 2 ? cell.padEnd(widths[i]) : cell.padStart(widths[i])));
    console.log("  " + cells.join("  "));
  }
}

async function main() {
  const flags = parseFlags({
    transitions: 12,
    "image-seconds": 2,
    "video-seconds": 1,
    colours: 4,
    "poll-ms": 1,
    only: "",
    kinds: "image,video",
    dump: "",
    "wait-ports": 300,
  });
  if (flags.colours < 2 || flags.colours > PALETTES.image.length)
    throw new Error(`--colours must be 2..${PALETTES.image.length}`);
  const engines = flags.only ? [flags.only] : ["quorvia", "chromium"];
  for (const e of engines) {
    if (!["quorvia", "chromium"].includes(e)) throw new Error(`unknown engine ${e}`);
  }
  const kinds = flags.kinds.split(",");
  for (const k of kinds) if (!(k in PALETTES)) throw new Error(`unknown kind ${k}`);

  // The ports first: build-bench's program and page only talk to 4100/4101, and other jobs on
  // the machine may hold them for a while (bounded wait, then give up).
  const backend = await claimBackend(flags["wait-ports"]);
  await ensureBuild();
  const work = mkdtempSync(join(tmpdir(), "quorvia-bench-gap-"));
  cleanups.push(async () => rmSync(work, { recursive: true, force: true }));
  const files = await makeMedia(work, flags);
  cleanups.push(() => backend.stop());
  for (const f of [...files.image, ...files.video]) {
    backend.putObject(BUCKET, `bench/${f.file.split("/").at(-1)}`, {
      file: f.file,
      contentType: f.contentType,
    });
  }
  const server = await serveFiles(join(BUILD, "page", "dist"), {
    headers: { "Content-Security-Policy": pagePolicy(buildConfigIn(BUILD), WEBKIT_MEDIA_ORIGIN) },
  });
  cleanups.push(() => server.close());
  const scene = { backend, files, pageUrl: `http://127.0.0.1:${server.port}/index.html` };

  console.log(
    `${flags.colours} solid-colour 1280x720 PNGs of ${flags["image-seconds"]} s, ` +
      `${flags.colours} solid-colour H.264 clips of ${flags["video-seconds"]} s; ` +
      `${flags.transitions} cached transitions per kind; screen read every ${flags["poll-ms"]} ms`,
  );
  const sessions = [];
  for (const kind of kinds) {
    for (const engine of engines) {
      const started = Date.now();
      const session = await measure(engine, kind, flags, scene);
      console.log(`${engine} ${kind}: ${fmt((Date.now() - started) / 1000, 0)} s`);
      sessions.push(session);
    }
  }
  if (flags.dump) {
    writeFileSync(flags.dump, JSON.stringify(sessions));
    console.log(`raw records written to ${flags.dump}`);
  }
  report(sessions, engines, kinds, flags);
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, async () => {
    await cleanUp();
    process.exit(130);
  });
}
main()
  .catch((error) => {
    console.error(error.stack ?? String(error));
    process.exitCode = 1;
  })
  .finally(cleanUp);
