// The built page in Debian's Chromium, against the dev backend, with the host transport played
// by the real command bridge (quorvia-bridge) behind a function the test exposes to the page.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { promisify } from "node:util";
import { execFile } from "node:child_process";

import { chromium } from "playwright-core";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { startBridge } from "../host/harness.mjs";

const run = promisify(execFile);
const repo = new URL("../..", import.meta.url).pathname;

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/**
 * The content security policy the host sends with its page, for a build configuration and the
 * origin its shell answers cached media under, so the page runs under the same rules in a browser.
 */
export function pagePolicy(config, mediaOrigin) {
  const ws = config.backendOrigin.replace(/^http/, "ws");
  const storage = config.storageSource;
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' blob: ${storage} ${mediaOrigin} data:`,
    `media-src 'self' blob: ${storage} ${mediaOrigin}`,
    `connect-src 'self' data: ${config.backendOrigin} ${ws} ${storage} ${mediaOrigin}`,
    `frame-src blob: https: http: ${mediaOrigin}`,
    "base-uri 'self'",
  ].join("; ");
}

/** Where the Linux shell answers cached media (its page is at quorvia://localhost). */
export const WEBKIT_MEDIA_ORIGIN = "quorvia://media.localhost";

/** The media origin of a page's address, as the shells place it: "media." before the host. */
export const mediaOriginOf = (pageUrl) => {
  const { protocol, host } = new URL(pageUrl);
  return `${protocol}//media.${host}`;
};

/** The page built against this backend's ports, served with the policy the host would send. */
async function servePage(backend, root) {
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
  let policy;
  const server = createServer((req, res) => {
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
  const url = `http://127.0.0.1:${server.address().port}/`;
  policy = pagePolicy(config, mediaOriginOf(url));
  return { url, close: () => server.close() };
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

export async function startScene({ backendOptions = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), "quorvia-browser-test-"));
  const backend = await startDevBackend({ port: 0, mediaPort: 0, demo: true, ...backendOptions });
  const page = await servePage(backend, root);
  mkdirSync(join(root, "data"));
  mkdirSync(join(root, "config"));
  const bridge = startBridge({
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    DISPLAY: "",
  });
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
      page.close();
      await backend.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
