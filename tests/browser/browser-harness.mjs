// The built page in Debian's Chromium, against the dev backend, with the host transport played
// by the real command bridge (quorvia-bridge) behind a function the test exposes to the page.
import {
  createReadStream,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { promisify } from "node:util";
import { execFile } from "node:child_process";

import { chromium } from "playwright-core";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { parseRange } from "../../dev-backend/lib/media-server.mjs";
import { startBridge, storeDir, waitFor } from "../host/harness.mjs";

const run = promisify(execFile);
const repo = new URL("../..", import.meta.url).pathname;

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/**
 * The content security policy the host sends with its page, for a build configuration and the
 * host's media origin, so the page runs under the same rules in a browser.
 */
export function pagePolicy({ backendOrigin, storageSource, mediaOrigin }) {
  if (!mediaOrigin) throw new Error("pagePolicy needs the host's media origin");
  const ws = backendOrigin.replace(/^http/, "ws");
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' blob: ${storageSource} ${mediaOrigin} data:`,
    `media-src 'self' blob: ${storageSource} ${mediaOrigin}`,
    `connect-src 'self' data: ${backendOrigin} ${ws} ${storageSource} ${mediaOrigin}`,
    `frame-src blob: https: http: ${mediaOrigin}`,
    "base-uri 'self'",
  ].join("; ");
}

/** A media id, the only key the host answers under its media origin. */
const MEDIA_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/**
 * Stands in for the host's media origin: the files of the content store in `directory`, each at
 * "/<media id>?type=<MIME type>", by GET (whole or one byte range) or HEAD, readable by the page
 * at `pageOrigin` only; 404 for a key that is not stored or not a media id.
 */
export function answerStoredMedia(req, res, { directory, pageOrigin }) {
  const address = new URL(req.url ?? "/", "http://media");
  // A media id needs no decoding: any escape makes the key one the host does not answer.
  const id = address.pathname.slice(1);
  const headers = { "Access-Control-Allow-Origin": pageOrigin, Vary: "Origin" };
  if (req.method !== "GET" && req.method !== "HEAD") {
    res.writeHead(405, { ...headers, Allow: "GET, HEAD" }).end();
    return;
  }
  const path = join(directory ?? "", id);
  let size;
  try {
    const found = directory && MEDIA_ID.test(id) ? statSync(path) : null;
    if (!found?.isFile()) throw new Error("not stored");
    size = found.size;
  } catch {
    res.writeHead(404, headers).end();
    return;
  }
  headers["Content-Type"] = address.searchParams.get("type") || "application/octet-stream";
  headers["Accept-Ranges"] = "bytes";
  const range = req.headers.range ? parseRange(req.headers.range, size) : undefined;
  if (range === null) {
    res.writeHead(416, { ...headers, "Content-Range": `bytes */${size}` }).end();
    return;
  }
  const { start, end } = range ?? { start: 0, end: size - 1 };
  if (range) headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
  headers["Content-Length"] = String(Math.max(0, end - start + 1));
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === "HEAD" || size === 0) {
    res.end();
    return;
  }
  createReadStream(path, { start, end }).pipe(res);
}

/** The page built against this backend's ports, served as `serveBuiltPage` serves it. */
async function servePage(backend, root, storeDirectory) {
  const config = {
    backendOrigin: backend.url,
    panelUrl: `${backend.url}/panel`,
    s3Endpoint: backend.mediaUrl,
    storageSource: `http://*.localhost:${backend.mediaPort}`,
    defaultBucket: "quorvia-produccion",
  };
  writeFileSync(join(root, "build-config.json"), JSON.stringify(config));
  const dist = join(root, "dist");
  await run(
    "node",
    ["page/build.mjs", "--config", join(root, "build-config.json"), "--out", dist],
    {
      cwd: repo,
    },
  );
  return serveBuiltPage(dist, config, () => storeDirectory);
}

/**
 * The built page in `dist`, served from "http://localhost:<port>/" with the policy the host
 * would send for `config`. Its media origin "http://media.localhost:<port>" (Chromium takes
 * *.localhost to loopback) reaches the same server, which answers it from the content store in
 * the directory `storeDirectory()` names at each request (none: nothing is stored).
 */
export async function serveBuiltPage(dist, config, storeDirectory = () => null) {
  let pageOrigin, policy;
  const server = createServer((req, res) => {
    if (/^media\.localhost(:\d+)?$/i.test(req.headers.host ?? "")) {
      answerStoredMedia(req, res, { directory: storeDirectory(), pageOrigin });
      return;
    }
    const path = new URL(req.url, "http://x").pathname;
    const file = path.startsWith("/assets/") ? path : "/index.html";
    try {
      const body = readFileSync(join(dist, file));
      res.writeHead(200, {
        "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": policy,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  pageOrigin = `http://localhost:${port}`;
  const mediaOrigin = `http://media.localhost:${port}`;
  policy = pagePolicy({ ...config, mediaOrigin });
  return {
    url: `${pageOrigin}/`,
    mediaOrigin,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

/**
 * The page's host transport in a browser tab, answered by a quorvia-bridge. Every command the page
 * sends is added to `calls` ({cmd, args, answered}, the last settling with the answer); `answers` holds fixed answers to chosen commands in
 * place of the bridge's (for a machine the bridge is not, e.g. one with only modern standby).
 * Host events reach the page's listeners through `emitHostEvent`.
 */
export async function provideHostTransport(tab, bridge, { calls = [], answers = {} } = {}) {
  await tab.exposeFunction("__quorviaBridge", (cmd, args) => {
    const answered = Object.hasOwn(answers, cmd)
      ? Promise.resolve({ ok: answers[cmd] })
      : bridge.ask(cmd, args);
    calls.push({ cmd, args, answered });
    return answered;
  });
  await tab.addInitScript(() => {
    // As the host's script: the transport is the top page's alone, never a frame's.
    if (window.top !== window) return;
    const listeners = new Map();
    let nextId = 1;
    window.__quorviaEmit = (event, payload) => {
      for (const entry of listeners.values()) if (entry.event === event) entry.handler({ payload });
    };
    // Bytes given for an argument go as their Base64 text, as the host's script sends them
    // (this Chromium encodes natively).
    const asSent = (args) =>
      Object.fromEntries(
        Object.entries(args ?? {}).map(([key, value]) => [
          key,
          value instanceof Uint8Array ? value.toBase64() : value,
        ]),
      );
    window.__QUORVIA_IPC__ = {
      invoke: (name, args) =>
        window.__quorviaBridge(name, asSent(args)).then((answer) => {
          if ("err" in answer) throw answer.err;
          return answer.ok;
        }),
      listen: async (event, handler) => {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return id;
      },
      unlisten: async (_event, id) => {
        listeners.delete(id);
      },
    };
  });
}

/** Delivers a host event to the page's listeners, as the host would. */
export async function emitHostEvent(tab, event, payload) {
  await tab.evaluate(([e, p]) => window.__quorviaEmit(e, p), [event, payload]);
}

/** The content checks each tab has sent and not yet seen answered (its own fetches). */
const pendingChecks = new WeakMap();

function trackContentChecks(tab) {
  const pending = new Set();
  const isCheck = (request) =>
    request.method() === "GET" && new URL(request.url()).pathname === "/devices/me/content";
  tab.on("request", (request) => isCheck(request) && pending.add(request));
  for (const event of ["requestfinished", "requestfailed"]) {
    tab.on(event, (request) => pending.delete(request));
  }
  pendingChecks.set(tab, pending);
}

/**
 * Waits until a push reaches a page that is not checking its content: a change pushed while a
 * check runs waits for the next periodic one. The page checks when its realtime channel
 * connects, right after it reports what it plays; so once the backend has that report from
 * after the latest connection, and none of the page's content checks is unanswered, no check is
 * running (the page handles an answer in the task that reads it).
 */
export async function waitForPushReady(backend, tab, dspUuid) {
  const connected = () =>
    backend
      .log({ server: "realtime", event: "connect" })
      .filter((entry) => entry.dspUuid === dspUuid)
      .at(-1);
  await waitFor("the realtime channel's first report", () => {
    const since = connected()?.seq;
    return (
      since !== undefined &&
      backend
        .log({ server: "realtime", event: "playback", since })
        .some((entry) => entry.dspUuid === dspUuid)
    );
  });
  await waitFor(
    "the page's content checks to be answered",
    () => pendingChecks.get(tab).size === 0,
  );
  // The answer's own task has run once one more task of the page has.
  await tab.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(undefined);
        channel.port2.postMessage(null);
      }),
  );
}

export async function startScene({ backendOptions = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), "quorvia-browser-test-"));
  const backend = await startDevBackend({ port: 0, mediaPort: 0, demo: true, ...backendOptions });
  mkdirSync(join(root, "data"));
  mkdirSync(join(root, "config"));
  const bridgeEnv = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    DISPLAY: "",
  };
  const page = await servePage(backend, root, storeDir(bridgeEnv));
  const bridge = startBridge(bridgeEnv);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
  const hostCalls = [];
  return {
    backend,
    bridge,
    /** The page's address, "http://localhost:<port>/". */
    pageUrl: page.url,
    /** Where the page finds the content store's files: "http://media.localhost:<port>". */
    mediaOrigin: page.mediaOrigin,
    /** Every command the pages of this scene sent to the host, in order. */
    hostCalls,
    /**
     * Opens the page with fake time installed; nothing of the page runs before. With `paused`,
     * the page's time stands still from its first script until the test moves it (`runFor`).
     * `hostAnswers` replaces the bridge's answers to chosen commands.
     */
    async open({ paused = false, hostAnswers = {} } = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const tab = await context.newPage();
      trackContentChecks(tab);
      await tab.clock.install();
      if (paused) await tab.clock.pauseAt(Date.now() + 1000);
      await provideHostTransport(tab, bridge, { calls: hostCalls, answers: hostAnswers });
      await tab.goto(page.url);
      return tab;
    },
    /**
     * Pairs a device through its stored token and opens the page on the demo playlist; resolves
     * once the first image is on screen. `settings` are the device's display settings from the
     * start, `stored` seeds the content store (key to text), `hostAnswers` as for `open`.
     */
    async playDemo(token, { settings = {}, stored = {}, hostAnswers = {} } = {}) {
      const device = backend.createDevice({ nombre: "pantalla", dspToken: token });
      backend.assignDemo(device.dspUuid, "playlist");
      if (Object.keys(settings).length > 0) backend.updateSettings(device.dspUuid, settings);
      await bridge.ask("guardar_secreto", { key: "sesion-dsp-token", dataBase64: btoa(token) });
      for (const [key, text] of Object.entries(stored)) {
        await bridge.ask("save_to_disk", { key, dataBase64: btoa(text) });
      }
      const tab = await this.open({ hostAnswers });
      await tab.locator("#imagen").waitFor({ timeout: 20000 });
      return { tab, device };
    },
    async stop() {
      await browser.close();
      await bridge.stop();
      await page.close();
      await backend.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
