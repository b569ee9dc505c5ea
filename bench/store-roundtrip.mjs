// save_to_disk then load_from_disk of one large random value (default 100 MiB):
//   a) through quorvia-bridge (JSON lines on stdin/stdout), side by side with `base64 -d | dd
//      conv=fsync` and `base64` of the same data;
//   b) through the real page-to-host bridge of the running player under Xvfb, with the page's own
//      Base64 conversions (the engine's Uint8Array ones where it has them, else data addresses).
//
//   node bench/store-roundtrip.mjs [--mib 100] [--only bridge|page] [--runs 3]
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  attachDriver,
  buildDir,
  descendants,
  makeHome,
  MiB,
  parseFlags,
  sleep,
  startDisplay,
  startPlayer,
  statusField,
  storeDir,
  waitFor,
} from "./lib.mjs";

const KEY = "bench-roundtrip";
const fmt = (v, digits = 2) => (Number.isFinite(v) ? v.toFixed(digits) : "n/a");
const storeFile = (env) => join(storeDir(env), KEY);

// Sends one request line and resolves with the raw answer line (a Buffer, newline stripped).
function lineClient(child) {
  let chunks = [];
  let waiting;
  child.stdout.on("data", (chunk) => {
    const nl = chunk.indexOf(0x0a);
    if (nl < 0) {
      chunks.push(chunk);
      return;
    }
    chunks.push(chunk.subarray(0, nl));
    const line = Buffer.concat(chunks);
    chunks = [chunk.subarray(nl + 1)];
    const resolve = waiting;
    waiting = undefined;
    resolve?.(line);
  });
  return (text) =>
    new Promise((resolve, reject) => {
      waiting = resolve;
      child.once("exit", () => reject(new Error("quorvia-bridge exited")));
      child.stdin.write(text);
    });
}

async function throughBridge(size) {
  const root = mkdtempSync(join(tmpdir(), "quorvia-bench-store-"));
  const env = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
  };
  const bridge = spawn(join(buildDir, "quorvia-bridge"), [], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => bridge.on("exit", resolve));
  try {
    const send = lineClient(bridge);
    const bytes = randomBytes(size);
    let t = performance.now();
    // As bytes ready to go, so that the timed part is the bridge's work and the pipe's.
    const request = Buffer.from(
      JSON.stringify({
        cmd: "save_to_disk",
        args: { key: KEY, dataBase64: bytes.toString("base64") },
      }) + "\n",
    );
    const encodeSeconds = (performance.now() - t) / 1000;

    t = performance.now();
    const saved = JSON.parse(await send(request));
    const saveSeconds = (performance.now() - t) / 1000;
    if (!("ok" in saved)) throw new Error(`save_to_disk: ${saved.err}`);
    const onDisk = statSync(storeFile(env)).size;

    t = performance.now();
    const line = await send(JSON.stringify({ cmd: "load_from_disk", args: { key: KEY } }) + "\n");
    const loadSeconds = (performance.now() - t) / 1000;
    t = performance.now();
    const loaded = JSON.parse(line);
    if (typeof loaded.ok !== "string")
      throw new Error(`load_from_disk: ${JSON.stringify(loaded).slice(0, 200)}`);
    const back = Buffer.from(loaded.ok, "base64");
    const decodeSeconds = (performance.now() - t) / 1000;

    const hwm = statusField(bridge.pid, "VmHWM");
    const rss = statusField(bridge.pid, "VmRSS");
    bridge.stdin.end();
    await exited;
    return {
      encodeSeconds,
      saveSeconds,
      loadSeconds,
      decodeSeconds,
      onDisk,
      hwm,
      rss,
      match: back.equals(bytes),
      lineBytes: line.length,
      bytes,
    };
  } finally {
    bridge.kill();
    await exited;
    rmSync(root, { recursive: true, force: true });
  }
}

// The limits the bridge is measured against, on the same bytes: decoding the same Base64 text
// and writing it durably (`base64 -d | dd conv=fsync`), and encoding the stored file (`base64`).
// Beside them, quorvia-bridge run the same way: its request from a file, its answer to
// /dev/null, so that no reader on the other end of a pipe sets the pace.
function referenceTimes(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "quorvia-bench-ref-"));
  try {
    const text = join(dir, "value.b64");
    const out = join(dir, "value.bin");
    writeFileSync(text, bytes.toString("base64"));
    const timed = (command, env = process.env) => {
      const t = performance.now();
      const done = spawnSync("sh", ["-c", command], {
        stdio: ["ignore", "ignore", "inherit"],
        env,
      });
      if (done.status !== 0) throw new Error(`${command} failed`);
      return (performance.now() - t) / 1000;
    };
    const saveSeconds = timed(
      `base64 -d < '${text}' | dd of='${out}' bs=1M conv=fsync status=none`,
    );
    const loadSeconds = timed(`base64 -w0 < '${out}' > /dev/null`);

    const saveRequest = join(dir, "save.json");
    const loadRequest = join(dir, "load.json");
    writeFileSync(
      saveRequest,
      JSON.stringify({
        cmd: "save_to_disk",
        args: { key: KEY, dataBase64: bytes.toString("base64") },
      }) + "\n",
    );
    writeFileSync(
      loadRequest,
      JSON.stringify({ cmd: "load_from_disk", args: { key: KEY } }) + "\n",
    );
    const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, "data") };
    const bridge = join(buildDir, "quorvia-bridge");
    const bridgeSaveSeconds = timed(`'${bridge}' < '${saveRequest}' > /dev/null`, env);
    const bridgeLoadSeconds = timed(`'${bridge}' < '${loadRequest}' > /dev/null`, env);
    if (statSync(storeFile(env)).size !== bytes.length) {
      throw new Error("quorvia-bridge from a file stored another value");
    }
    return { saveSeconds, loadSeconds, bridgeSaveSeconds, bridgeLoadSeconds };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Runs an async body in the page without holding a WebDriver call open (their script timeout is
// 30 s); the body's value is polled for.
async function inPage(driver, body, { timeoutMs = 300000 } = {}) {
  await driver.execute(`
    window.__benchStep = { done: false };
    (async () => { ${body} })().then(
      (value) => { window.__benchStep = { done: true, value }; },
      (error) => { window.__benchStep = { done: true, error: String(error && error.message || error) }; });
    done(true);`);
  const step = await waitFor(
    "a page step",
    () => driver.execute(`done(window.__benchStep.done ? window.__benchStep : null)`),
    {
      timeoutMs,
      everyMs: 250,
    },
  );
  if (step.error) throw new Error(step.error);
  return step.value;
}

async function throughPage(size) {
  const display = await startDisplay();
  const home = makeHome();
  let app;
  let driver;
  try {
    app = await startPlayer(display, home);
    driver = await attachDriver(app.inspectorPort);
    await waitFor("the page's script", () =>
      driver.execute(`done(document.readyState === "complete" && !!window.__QUORVIA_IPC__)`),
    );
    const hostPid = app.player.pid;
    const webPid = await waitFor(
      "the web process",
      () => descendants(hostPid).find((p) => p.comm.startsWith("WebKitWebProces"))?.pid,
    );
    const memory = () => ({
      hostRss: statusField(hostPid, "VmRSS"),
      hostHwm: statusField(hostPid, "VmHWM"),
      webRss: statusField(webPid, "VmRSS"),
      webHwm: statusField(webPid, "VmHWM"),
    });
    const steps = [];
    let conversion;
    const step = async (name, body) => {
      const value = await inPage(driver, body);
      steps.push({ name, seconds: value?.seconds, ...memory() });
      return value;
    };
    steps.push({ name: "before", ...memory() });

    await step(
      "make random bytes in the page",
      `
      const bytes = new Uint8Array(${size});
      for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      window.__benchBytes = bytes;
      return {};`,
    );
    // As the page does (page/src/native-platform.ts): the bytes go to the injected script, which
    // encodes them part by part; the load asks for bytes, which the script decodes piece by piece
    // where the engine decodes into arrays. What comes back as text is converted here.
    const native = await inPage(
      driver,
      `return { encodes: typeof Uint8Array.prototype.toBase64 === "function", decodes: typeof Uint8Array.prototype.setFromBase64 === "function", fromBase64: typeof Uint8Array.fromBase64 === "function" };`,
    );
    conversion =
      `save: ${native.encodes ? "toBase64" : "btoa"} per part in the script; ` +
      `load: ${native.decodes ? "setFromBase64 per piece in the script" : native.fromBase64 ? "fromBase64 of the text" : "fetch of data: slices"}`;
    await step(
      "invoke save_to_disk (bytes)",
      `
      const t = performance.now();
      await window.__QUORVIA_IPC__.invoke("save_to_disk", { key: "${KEY}", dataBase64: window.__benchBytes });
      return { seconds: (performance.now() - t) / 1000 };`,
    );
    const onDisk = statSync(storeFile(home.env)).size;
    await step(
      "invoke load_from_disk (bytes where decoded)",
      `
      const t = performance.now();
      window.__benchText = await window.__QUORVIA_IPC__.invoke("load_from_disk", { key: "${KEY}" }, { bytes: true });
      return { seconds: (performance.now() - t) / 1000, length: window.__benchText.length };`,
    );
    const check = await step(
      "from Base64 (what is left of it)",
      `
      const t = performance.now();
      const text = window.__benchText;
      window.__benchText = undefined;
      let back;
      if (text instanceof Uint8Array) {
        back = text;
      } else if (${native.fromBase64}) {
        back = Uint8Array.fromBase64(text);
      } else {
        const slices = [];
        for (let at = 0; at < text.length; at += 4 << 20) {
          const r = await fetch("data:application/octet-stream;base64," + text.slice(at, at + (4 << 20)));
          slices.push(new Uint8Array(await r.arrayBuffer()));
        }
        back = new Uint8Array(slices.reduce((n, s) => n + s.length, 0));
        let offset = 0;
        for (const s of slices) { back.set(s, offset); offset += s.length; }
      }
      const seconds = (performance.now() - t) / 1000;
      const bytes = window.__benchBytes;
      let match = back.length === bytes.length;
      for (let i = 0; match && i < bytes.length; i += 1) if (back[i] !== bytes[i]) match = false;
      return { seconds, match };`,
    );
    await inPage(driver, `window.__benchText = window.__benchBytes = undefined; return {};`);
    return { steps, onDisk, match: check.match, conversion };
  } finally {
    await driver?.stop();
    if (app) {
      app.player.kill();
      await Promise.race([app.player.exited, sleep(5000)]);
      if (app.player.exitCode === null && app.player.signalCode === null)
        app.player.kill("SIGKILL");
    }
    await display.stop();
    await home.remove();
  }
}

async function main() {
  const flags = parseFlags({ mib: 100, only: "", runs: 3 });
  const size = Math.round(flags.mib * (1 << 20));
  const mb = MiB(size);
  console.log(
    `Value: ${fmt(mb, 0)} MiB of random bytes (${size} bytes; ${Math.ceil(size / 3) * 4} characters of Base64)`,
  );

  if (flags.only !== "page") {
    // Bridge and limits alternate, so that both see the same load on the machine.
    const runs = [];
    for (let i = 0; i < flags.runs; i += 1) {
      const r = await throughBridge(size);
      const reference = referenceTimes(r.bytes);
      delete r.bytes;
      runs.push({ ...r, reference });
      console.log(
        `   run ${i + 1}: save ${fmt(r.saveSeconds, 3)} s (limit ${fmt(reference.saveSeconds, 3)} s), load ${fmt(r.loadSeconds, 3)} s (limit ${fmt(reference.loadSeconds, 3)} s), peak ${fmt(r.hwm / size, 2)} x, match ${r.match}`,
      );
    }
    const m = (pick) => median(runs.map(pick));
    const save = m((r) => r.saveSeconds);
    const load = m((r) => r.loadSeconds);
    const refSave = m((r) => r.reference.saveSeconds);
    const refLoad = m((r) => r.reference.loadSeconds);
    const last = runs.at(-1);
    console.log(
      `\na) quorvia-bridge (JSON line on stdin, answer line on stdout; times from writing the request to the whole answer line; medians of ${runs.length})`,
    );
    console.log(
      `   save_to_disk   ${fmt(save, 3)} s   ${fmt(mb / save, 1)} MiB/s of bytes   limit (base64 -d | dd conv=fsync) ${fmt(refSave, 3)} s = ${fmt(mb / refSave, 1)} MiB/s   bridge/limit ${fmt(save / refSave, 2)}`,
    );
    console.log(
      `   load_from_disk ${fmt(load, 3)} s   ${fmt(mb / load, 1)} MiB/s of bytes   limit (base64) ${fmt(refLoad, 3)} s = ${fmt(mb / refLoad, 1)} MiB/s   bridge/limit ${fmt(load / refLoad, 2)}   (answer line ${last.lineBytes} bytes)`,
    );
    const fileSave = m((r) => r.reference.bridgeSaveSeconds);
    const fileLoad = m((r) => r.reference.bridgeLoadSeconds);
    console.log(
      `   run as the limits run (request from a file, answer to /dev/null, process start included): save_to_disk ${fmt(fileSave, 3)} s = ${fmt(mb / fileSave, 1)} MiB/s (bridge/limit ${fmt(fileSave / refSave, 2)}), load_from_disk ${fmt(fileLoad, 3)} s = ${fmt(mb / fileLoad, 1)} MiB/s (bridge/limit ${fmt(fileLoad / refLoad, 2)})`,
    );
    console.log(
      `   outside the bridge, in Node: Base64 + JSON encode ${fmt(
        m((r) => r.encodeSeconds),
        3,
      )} s, JSON parse + Base64 decode ${fmt(
        m((r) => r.decodeSeconds),
        3,
      )} s`,
    );
    console.log(
      `   stored file ${last.onDisk} bytes; bytes read back match: ${runs.every((r) => r.match)}`,
    );
    console.log(
      `   bridge peak RSS (VmHWM, read before closing its input) ${fmt(MiB(m((r) => r.hwm)), 1)} MiB = ${fmt(m((r) => r.hwm) / size, 2)} x the value; VmRSS then ${fmt(MiB(m((r) => r.rss)), 1)} MiB`,
    );
  }

  if (flags.only !== "bridge") {
    const r = await throughPage(size);
    console.log(
      `\nb) page -> host bridge in the running player (Xvfb; times measured in the page with performance.now())`,
    );
    console.log(
      `   ${"step".padEnd(46)} ${"seconds".padStart(8)} ${"MiB/s".padStart(7)}  host RSS / HWM MiB   web RSS / HWM MiB`,
    );
    for (const s of r.steps) {
      console.log(
        `   ${s.name.padEnd(46)} ${(s.error ? "FAILED" : s.seconds === undefined ? "" : fmt(s.seconds, 3)).padStart(8)} ${(s.seconds === undefined ? "" : fmt(mb / s.seconds, 1)).padStart(7)}  ` +
          `${fmt(MiB(s.hostRss), 0).padStart(7)} / ${fmt(MiB(s.hostHwm), 0).padEnd(7)}   ${fmt(MiB(s.webRss), 0).padStart(7)} / ${fmt(MiB(s.webHwm), 0)}` +
          (s.error ? `   (${s.error})` : ""),
      );
    }
    const [, , save, load, fromB64] = r.steps;
    console.log(`   conversion: ${r.conversion}`);
    console.log(
      `   save direction: ${fmt(save.seconds, 3)} s (conversion included) = ${fmt(mb / save.seconds, 1)} MiB/s`,
    );
    console.log(
      `   load direction: ${fmt(load.seconds + fromB64.seconds, 3)} s (bridge ${fmt(load.seconds, 3)} + conversion ${fmt(fromB64.seconds, 3)}) = ${fmt(mb / (load.seconds + fromB64.seconds), 1)} MiB/s`,
    );
    const last = r.steps.at(-1);
    const hostGrowth = (last.hostHwm - r.steps[0].hostRss) / size;
    const webGrowth = (last.webHwm - r.steps[0].webRss) / size;
    console.log(
      `   peak RSS (VmHWM): host ${fmt(MiB(last.hostHwm), 0)} MiB (${fmt(hostGrowth, 2)} x the value above its start), web process ${fmt(MiB(last.webHwm), 0)} MiB (${fmt(webGrowth, 2)} x above its start); together ${fmt(hostGrowth + webGrowth, 2)} x`,
    );
    console.log(
      `   stored file ${r.onDisk} bytes; bytes read back match: ${r.match ?? "not checked"}`,
    );
  }
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exitCode = 1;
});
