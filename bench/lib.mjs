// Helpers the benchmarks share on top of tests/host/harness.mjs: /proc readings over a process
// tree, a cheap root-window grab, loopback HTTP servers, and a minimal DevTools client.
import { execFile, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { promisify } from "node:util";
import {
  closeSync,
  createReadStream,
  existsSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  readSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

import {
  attachDriver,
  sleep,
  startPlayer,
  storeDir,
  storeToken,
  waitFor,
} from "../tests/host/harness.mjs";
export {
  sleep,
  waitFor,
  freePort,
  startDisplay,
  makeHome,
  storeDir,
  buildDir,
  attachDriver,
  startPlayer,
  playerEnvironment,
  pssBytes,
} from "../tests/host/harness.mjs";

const run = promisify(execFile);

const CLK_TCK = 100; // getconf CLK_TCK on Linux x86-64

// Node 20 has a WebSocket only behind a flag: re-run the script with it instead of adding a package.
export function ensureWebSocket() {
  if (typeof globalThis.WebSocket === "function") return false;
  const child = spawn(
    process.execPath,
    ["--experimental-websocket", ...process.execArgv, ...process.argv.slice(1)],
    {
      stdio: "inherit",
    },
  );
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => child.kill(signal));
  child.on("exit", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
  return true;
}

export function parseFlags(defaults) {
  const flags = { ...defaults };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 1) {
    const match = /^--([a-z-]+)(?:=(.*))?$/.exec(argv[i]);
    if (!match || !(match[1] in defaults)) throw new Error(`unknown argument ${argv[i]}`);
    const value = match[2] ?? argv[++i];
    flags[match[1]] = typeof defaults[match[1]] === "number" ? Number(value) : value;
  }
  return flags;
}

// One snapshot of every process: pid -> {ppid, sid, comm, ticks (own + reaped children)}.
export function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // exited meanwhile
    }
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const f = text.slice(close + 2).split(" ");
    table.set(Number(name), {
      pid: Number(name),
      ppid: Number(f[1]),
      sid: Number(f[3]),
      comm,
      ticks: Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]),
    });
  }
  return table;
}

// The engine's processes: descendants of `root`, plus anything left in its session (the engine is
// started in a session of its own, so helpers that were re-parented away still count).
export function engineProcesses(root, table = processTable()) {
  const members = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of table.values()) {
      if (!members.has(p.pid) && (members.has(p.ppid) || p.sid === root)) {
        members.add(p.pid);
        grew = true;
      }
    }
  }
  return [...members].filter((pid) => table.has(pid)).map((pid) => table.get(pid));
}

// A readable name: the command, plus Chromium's --type (and utility sub-type) when present.
export function processLabel(p) {
  let cmdline = "";
  try {
    // Chromium rewrites its children's titles with spaces instead of NULs.
    cmdline = readFileSync(`/proc/${p.pid}/cmdline`, "utf8").replaceAll("\0", " ");
  } catch {}
  const value = (flag) => new RegExp(`(?:^| )--${flag}=(\\S+)`).exec(cmdline)?.[1];
  const type = value("type");
  if (!type) return p.comm;
  const sub = value("utility-sub-type")?.split(".").at(-1);
  return `${p.comm}:${type}${sub ? `:${sub}` : ""}`;
}

export function cpuSeconds(processes) {
  return processes.reduce((sum, p) => sum + p.ticks, 0) / CLK_TCK;
}

// Busy time of the whole machine (all CPUs; not idle, iowait or steal) from /proc/stat.
export function systemBusySeconds() {
  const f = readFileSync("/proc/stat", "utf8")
    .split("\n")[0]
    .trim()
    .split(/\s+/)
    .slice(1)
    .map(Number);
  const [user, nice, system, , , irq, softirq] = f;
  return (user + nice + system + irq + softirq) / CLK_TCK;
}

export function statusField(pid, field) {
  try {
    const match = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(
      readFileSync(`/proc/${pid}/status`, "utf8"),
    );
    return match ? Number(match[1]) * 1024 : undefined;
  } catch {
    return undefined;
  }
}

export function descendants(root, table = processTable()) {
  return engineProcesses(root, table).filter((p) => p.pid !== root);
}

// Starts a program in a session of its own so that the whole tree can be measured and stopped.
export function startEngine(command, args, env) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  const output = [];
  child.stdout.on("data", (chunk) => output.push(String(chunk)));
  child.stderr.on("data", (chunk) => output.push(String(chunk)));
  child.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  child.output = () => output.join("");
  return child;
}

// Stops the group, waits, then kills whatever of the tree is left (by pid).
export async function stopEngine(child, { graceMs = 3000 } = {}) {
  if (!child?.pid) return;
  const leftovers = () => engineProcesses(child.pid).map((p) => p.pid);
  const signalAll = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {}
    for (const pid of leftovers()) {
      try {
        process.kill(pid, signal);
      } catch {}
    }
  };
  signalAll("SIGTERM");
  const deadline = Date.now() + graceMs;
  while (
    Date.now() < deadline &&
    ((child.exitCode === null && child.signalCode === null) || leftovers().length > 1)
  ) {
    await new Promise((r) => setTimeout(r, 50));
  }
  signalAll("SIGKILL");
  await Promise.race([child.exited, new Promise((r) => setTimeout(r, 2000))]);
}

// Returns a function that re-reads the screen file into one reused buffer and counts pixels.
export function screenCounter(framebuffer) {
  const size = statSync(framebuffer).size;
  const buf = Buffer.alloc(size);
  const fd = openSync(framebuffer, "r");
  const count = () => {
    readSync(fd, buf, 0, size, 0);
    return countPixels(buf);
  };
  count.close = () => closeSync(fd);
  return count;
}

// Counts the frames that reach the screen: re-reads a band of rows spread over the screen file
// every few milliseconds and counts the reads that differ from the one before. A frame the engine
// decoded but never drew is not counted. Returns a function that stops and answers
// { frames, seconds, reads }.
export function shownFrameCounter(framebuffer, { rows = 24, everyMs = 3 } = {}) {
  const fd = openSync(framebuffer, "r");
  const head = Buffer.alloc(100);
  readSync(fd, head, 0, head.length, 0);
  const h = (i) => head.readUInt32BE(i * 4);
  const [headerSize, height, bytesPerLine, ncolors] = [h(0), h(5), h(12), h(19)];
  const data = headerSize + ncolors * 12;
  const lines = Array.from({ length: rows }, (_, i) => Math.floor(((i + 0.5) * height) / rows));
  let previous = Buffer.alloc(rows * bytesPerLine);
  let current = Buffer.alloc(rows * bytesPerLine);
  const read = () =>
    lines.forEach((y, i) =>
      readSync(fd, current, i * bytesPerLine, bytesPerLine, data + y * bytesPerLine),
    );
  read();
  [previous, current] = [current, previous];
  let frames = 0;
  let reads = 0;
  let running = true;
  const t0 = performance.now();
  const loop = (async () => {
    while (running) {
      read();
      reads += 1;
      if (!current.equals(previous)) {
        frames += 1;
        [previous, current] = [current, previous];
      }
      await new Promise((r) => setTimeout(r, everyMs));
    }
  })();
  return async () => {
    running = false;
    await loop;
    closeSync(fd);
    return { frames, seconds: (performance.now() - t0) / 1000, reads };
  };
}

function countPixels(buf) {
  const h = (i) => buf.readUInt32BE(i * 4);
  const headerSize = h(0);
  const [width, height] = [h(4), h(5)];
  const byteOrder = h(7); // 0: LSBFirst
  const bitsPerPixel = h(11);
  const bytesPerLine = h(12);
  const [redMask, greenMask, blueMask] = [h(14), h(15), h(16)];
  const ncolors = h(19);
  if (bitsPerPixel !== 32) throw new Error(`xwd gave ${bitsPerPixel} bits per pixel`);
  const data = headerSize + ncolors * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const [rs, gs, bs] = [shift(redMask), shift(greenMask), shift(blueMask)];
  if (byteOrder !== 0 || bytesPerLine !== width * 4)
    throw new Error("unexpected framebuffer layout");
  // A typed view (copied only if unaligned) keeps one grab at a few milliseconds.
  const bytes = buf.subarray(data, data + height * bytesPerLine);
  const pixels =
    bytes.byteOffset % 4 === 0
      ? new Uint32Array(bytes.buffer, bytes.byteOffset, width * height)
      : new Uint32Array(Uint8Array.from(bytes).buffer);
  let white = 0;
  let black = 0;
  for (let i = 0; i < pixels.length; i += 1) {
    const v = pixels[i];
    const r = (v & redMask) >>> rs;
    const g = (v & greenMask) >>> gs;
    const b = (v & blueMask) >>> bs;
    if (r >= 230 && g >= 230 && b >= 230) white += 1;
    else if (r <= 24 && g <= 24 && b <= 24) black += 1;
  }
  return { width, height, total: width * height, white, black };
}

// Loopback HTTP server for files: whole-file answers, optional extra headers.
export async function serveFiles(root, { port = 0, headers = {} } = {}) {
  const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".mp4": "video/mp4",
  };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(
      /^(\.\.[/\\])+/,
      "",
    );
    const file = join(root, path === "/" ? "index.html" : path);
    let size;
    try {
      size = statSync(file).isFile() ? statSync(file).size : undefined;
    } catch {}
    const common = { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store", ...headers };
    if (size === undefined) {
      res.writeHead(404, common).end();
      return;
    }
    const type = types[extname(file)] ?? "application/octet-stream";
    // WebKit's media pipeline insists on 206 answers to its range requests.
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
    if (range && (range[1] || range[2])) {
      let start = range[1] ? Number(range[1]) : size - Number(range[2]);
      let end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      start = Math.max(0, start);
      if (start > end) {
        res.writeHead(416, { ...common, "Content-Range": `bytes */${size}` }).end();
        return;
      }
      res.writeHead(206, {
        ...common,
        "Content-Type": type,
        "Accept-Ranges": "bytes",
        "Content-Range": `bytes ${start}-${end}/${size}`,
        "Content-Length": end - start + 1,
      });
      if (req.method === "HEAD") res.end();
      else createReadStream(file, { start, end }).pipe(res);
      return;
    }
    res.writeHead(200, {
      ...common,
      "Content-Type": type,
      "Accept-Ranges": "bytes",
      "Content-Length": size,
    });
    if (req.method === "HEAD") res.end();
    else createReadStream(file).pipe(res);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port: server.address().port,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Minimal DevTools client: evaluates an expression in the first page target.
export async function devtoolsPage(port) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const page = targets.find((t) => t.type === "page");
  if (!page) throw new Error("no page target yet");
  const socket = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error("DevTools WebSocket failed"));
  });
  let next = 1;
  const pending = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.error) waiter.reject(new Error(message.error.message));
    else waiter.resolve(message.result);
  };
  const send = (method, params) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, method, params }));
    });
  return {
    async evaluate(expression) {
      const result = await send("Runtime.evaluate", {
        expression,
        awaitPromise: true,
        returnByValue: true,
      });
      if (result.exceptionDetails)
        throw new Error(result.exceptionDetails.exception?.description ?? "evaluation failed");
      return result.result.value;
    },
    close: () => socket.close(),
  };
}

export const median = (values) => {
  const sorted = [...values].filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export const MiB = (bytes) => bytes / (1 << 20);

/** The build configuration a build directory was configured with. */
export function buildConfigIn(buildDir) {
  return JSON.parse(readFileSync(join(buildDir, "generated", "build-config.json"), "utf8"));
}

/** Samples `pss()` every 250 ms until `done()`; answers the peak and the median. */
export async function sampleUntil(pss, done, limitMs) {
  const samples = [];
  const deadline = Date.now() + limitMs;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error("not done in time");
    samples.push(pss());
    await sleep(250);
  }
  return { peak: Math.max(...samples), median: median(samples) };
}

/**
 * The real player with WebDriver attached, paired as a new device of `backend`, once its first
 * content load (of no content) has cleaned its store up, which the removal of a decoy file shows:
 * from then on an assignment is pushed to a page that listens, and a file put in the store stays.
 */
export async function startPairedPlayer(backend, display, home) {
  const token = `tok-${randomUUID()}`;
  const device = backend.createDevice({ nombre: "pantalla", dspToken: token });
  await storeToken(home, token);
  const store = storeDir(home.env);
  mkdirSync(store, { recursive: true });
  const decoy = join(store, randomUUID());
  writeFileSync(decoy, "");
  const app = await startPlayer(display, home);
  let driver;
  try {
    driver = await attachDriver(app.inspectorPort);
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    await waitFor("the first clean-up of the store", () => !existsSync(decoy), {
      timeoutMs: 60_000,
    });
  } catch (error) {
    await driver?.stop().catch(() => undefined);
    app.player.kill();
    throw error;
  }
  return { app, driver, device, store };
}

/** Resolves once the player's video element has advanced past its first frame. */
export function videoAdvances(driver, timeoutMs) {
  return waitFor(
    "the first frame",
    () => driver.execute(`done(document.getElementById("video")?.currentTime > 0)`),
    { timeoutMs, everyMs: 10 },
  );
}
