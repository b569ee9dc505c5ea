// The stand-in's engine on its own, without the DLL: a small client speaks the wire as the DLL
// does (README.md beside this file), and the tests look at what a WebView2 host would see.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium } from "playwright-core";

import { startEngine } from "./engine.mjs";

const E_FAIL = -2147467259;
const E_ACCESSDENIED = -2147024891;
const HR_BUSY = -2147024726; // HRESULT_FROM_WIN32(ERROR_BUSY)

/** The DLL's side of the wire: ops out, events in (each event handed out once). */
class WireClient {
  static async open(address) {
    const [host, port] = address.split(":");
    const socket = connect({ host, port: Number(port) });
    await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
    return new WireClient(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.events = [];
    this.taken = new Set();
    this.waiters = [];
    this.calls = 0;
    /**
     * Answers to web_resource_requested: (event) => {status, reason, headers, body, piece, hr} |
     * null (continue); the body goes in pieces of `piece` bytes (64 KiB unless given), then the
     * end with `hr` (0 unless given: the content stream failed).
     */
    this.serve = () => null;
    this.closed = new Promise((resolve) => socket.once("close", resolve));
    let buffered = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      buffered += chunk;
      for (let at; (at = buffered.indexOf("\n")) >= 0;) {
        const event = JSON.parse(buffered.slice(0, at));
        buffered = buffered.slice(at + 1);
        this.received(event);
      }
    });
  }

  received(event) {
    if (event.ev === "web_resource_requested") {
      // As the DLL does once the host's handlers are done.
      const answer = this.serve(event);
      if (answer) {
        const { controller, request } = event;
        this.send({
          op: "respond",
          controller,
          request,
          status: answer.status ?? 200,
          reason: answer.reason ?? "OK",
          headers: answer.headers ?? [],
        });
        const body = Buffer.from(answer.body ?? "");
        const piece = answer.piece ?? 65536;
        for (let at = 0; at < body.length; at += piece) {
          const data = body.subarray(at, at + piece).toString("base64");
          this.send({ op: "respond_body", request, data });
        }
        this.send({ op: "respond_end", request, hr: answer.hr ?? 0 });
      } else {
        this.send({ op: "continue", controller: event.controller, request: event.request });
      }
    }
    this.events.push(event);
    for (const waiter of [...this.waiters]) {
      if (this.offer(waiter, event)) this.waiters.splice(this.waiters.indexOf(waiter), 1);
    }
  }

  offer(waiter, event) {
    if (this.taken.has(event) || !waiter.predicate(event)) return false;
    this.taken.add(event);
    clearTimeout(waiter.timer);
    waiter.resolve(event);
    return true;
  }

  send(op) {
    this.socket.write(JSON.stringify(op) + "\n");
  }

  /** Sends an op with a `call` and resolves with its completion. */
  call(op, completion) {
    const call = ++this.calls;
    this.send({ ...op, call });
    return this.next((event) => event.ev === completion && event.call === call);
  }

  /** The first event not handed out yet that matches, received already or to come. */
  next(predicate, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const waiter = { predicate, resolve };
      if (this.events.some((event) => this.offer(waiter, event))) return;
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no event matching ${predicate} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  messages(controller) {
    return this.events
      .filter((event) => event.ev === "web_message" && event.controller === controller)
      .map((event) => JSON.parse(event.json));
  }

  close() {
    this.socket.destroy();
  }
}

async function hello(client, fields = {}) {
  client.send({
    op: "hello",
    userDataFolder: "C:\\users\\test\\web-view",
    browserArguments: "--autoplay-policy=no-user-gesture-required",
    language: "",
    devtoolsFile: null,
    ...fields,
  });
  return client.next((event) => event.ev === "hello");
}

async function environment(engine, fields) {
  const client = await WireClient.open(engine.address);
  const answer = await hello(client, fields);
  assert.equal(answer.hr, 0);
  const created = await client.next((event) => event.ev === "environment_created");
  assert.equal(created.hr, 0);
  return { client, created };
}

async function controller(client, id, bounds = { x: 0, y: 0, width: 640, height: 360 }) {
  const created = await client.call(
    { op: "create_controller", controller: id, bounds, visible: true },
    "controller_created",
  );
  assert.equal(created.hr, 0);
}

/** Navigates and resolves with the content_loading and navigation_completed of that load. */
async function load(client, id, uri) {
  client.send({ op: "navigate", controller: id, uri });
  const loading = await client.next(
    (event) => event.ev === "content_loading" && event.controller === id,
  );
  const completed = await client.next(
    (event) =>
      event.ev === "navigation_completed" &&
      event.controller === id &&
      event.navigationId === loading.navigationId,
  );
  return { loading, completed };
}

// The player's own kind of page: served by the host through a filter, on an https origin that
// never reaches the network.
const APP = "https://app.example";
// A site of its own: its frames get a renderer of their own (site isolation).
const FRAMES = "https://frames.example";
const FRAME_PAGES = {
  "/frame.html": { headers: [["Content-Type", "text/html"]], body: `<img src="/pixel.png">` },
  "/pixel.png": { headers: [["Content-Type", "image/png"]], body: "not really a png" },
};

const PAGES = {
  "/index.html": {
    headers: [
      ["Content-Type", "text/html; charset=utf-8"],
      [
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; connect-src 'self' http://127.0.0.1:*",
      ],
    ],
    body: `<!doctype html><title>app</title><a id="away" href="/popup.html" target="_blank">away</a>
<iframe src="/frame.html"></iframe><script src="/app.js"></script>`,
  },
  "/app.js": {
    headers: [["Content-Type", "text/javascript"]],
    body: `let evalRan = false;
try { eval("evalRan = true"); } catch {}
chrome.webview.postMessage({ page: "ran", before: window.__initRan === true, evalRan });
chrome.webview.addEventListener("message", (event) => chrome.webview.postMessage({ echo: event.data }));
fetch("/odd").then(async (r) => chrome.webview.postMessage({ status: r.status, statusText: r.statusText, odd: r.headers.get("x-odd"), body: await r.text() }));
fetch("/clip", { headers: { Range: "bytes=2-5" } }).then(async (r) => chrome.webview.postMessage({ status: r.status, range: r.headers.get("content-range"), body: await r.text() }));`,
  },
  "/frame.html": {
    headers: [["Content-Type", "text/html"]],
    body: `<p>child</p>`,
  },
  "/framed.html": {
    headers: [["Content-Type", "text/html"]],
    body: `<iframe src="${FRAMES}/frame.html" onload="chrome.webview.postMessage({ framed: true })"></iframe>`,
  },
  "/odd": {
    status: 299,
    reason: "Odd Enough",
    headers: [
      ["Content-Type", "text/plain"],
      ["X-Odd", "kept"],
      ["Access-Control-Allow-Origin", "https://app.example"],
    ],
    body: "odd body",
  },
};

// A host's media origin beside the page's: ranges of a file, HEAD, a content that breaks off.
// The file is large enough that a body carried in one DevTools message would take minutes.
const MEDIA = "https://media.app.example";
const FILE = randomBytes(8 * 1024 * 1024);
PAGES["/media.html"] = {
  headers: [["Content-Type", "text/html"]],
  body: `<!doctype html><video src="${MEDIA}/clip.mp4" muted></video><img src="${MEDIA}/pixel.png">
<iframe src="${MEDIA}/item.html"></iframe><script src="/media.js"></script>`,
};
PAGES["/media.js"] = {
  headers: [["Content-Type", "text/javascript"]],
  body: `const hex = async (r) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", await r.arrayBuffer())), (b) => b.toString(16).padStart(2, "0")).join("");
Promise.all([
  fetch("${MEDIA}/file").then(async (r) => ({ status: r.status, sha: await hex(r) })),
  fetch("${MEDIA}/file", { headers: { Range: "bytes=100-199" } }).then(async (r) => ({ status: r.status, range: r.headers.get("content-range"), sha: await hex(r) })),
  fetch("${MEDIA}/file", { method: "HEAD" }).then(async (r) => ({ status: r.status, length: r.headers.get("content-length"), body: (await r.arrayBuffer()).byteLength })),
  fetch("${MEDIA}/broken").then((r) => r.text()).then(() => "read", () => "failed"),
]).then((media) => chrome.webview.postMessage({ media }));`,
};

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
const header = (event, name) => event.headers.find(([key]) => key.toLowerCase() === name)?.[1];

function serveMedia(event) {
  const path = new URL(event.uri).pathname;
  const cors = [
    ["Access-Control-Allow-Origin", APP],
    ["Access-Control-Expose-Headers", "Content-Range"],
  ];
  const type = ["Content-Type", "application/octet-stream"];
  if (path === "/broken") return { headers: [type, ...cors], body: "partial", hr: E_FAIL };
  if (path !== "/file") return { status: 404, reason: "Not Found", headers: cors };
  if (event.method === "HEAD") {
    return { headers: [type, ["Content-Length", String(FILE.length)], ...cors] };
  }
  const range = /^bytes=(\d+)-(\d+)$/.exec(header(event, "range") ?? "");
  if (!range) return { headers: [type, ...cors], body: FILE, piece: 999_983 };
  const [first, last] = [Number(range[1]), Number(range[2])];
  return {
    status: 206,
    reason: "Partial Content",
    headers: [type, ["Content-Range", `bytes ${first}-${last}/${FILE.length}`], ...cors],
    body: FILE.subarray(first, last + 1),
  };
}

function serveApp(event) {
  const url = new URL(event.uri);
  if (event.uri.startsWith(MEDIA)) return serveMedia(event);
  if (event.uri.startsWith(FRAMES)) return FRAME_PAGES[url.pathname] ?? { status: 404 };
  if (event.uri.startsWith(APP) && url.pathname === "/clip") {
    const range = event.headers.find(([name]) => name.toLowerCase() === "range")?.[1];
    assert.equal(range, "bytes=2-5");
    return {
      status: 206,
      reason: "Partial Content",
      headers: [
        ["Content-Range", "bytes 2-5/10"],
        ["Content-Type", "video/mp4"],
      ],
      body: "2345",
    };
  }
  return event.uri.startsWith(APP) ? (PAGES[url.pathname] ?? { status: 404, body: "" }) : null;
}

// Every frame of the page runs it first; it speaks from child frames too (not to be delivered).
const INIT_SCRIPT = `window.__initRan = true;
if (window !== window.top) {
  window.parent.__childInitRan = true;
  chrome.webview.postMessage({ fromChild: location.pathname });
}`;

describe("one environment, one page", () => {
  let engine;
  let client;
  let folder;
  let site; // a plain http server for windows the runtime opens itself
  let popupRequested;
  const popupOpened = new Promise((resolve) => (popupRequested = resolve));

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "quorvia-engine-test-"));
    site = createServer((req, res) => {
      if (req.url === "/popup") popupRequested(req.url);
      res
        .writeHead(200, { "content-type": "text/html", "access-control-allow-origin": "*" })
        .end("<p>popup</p>");
    });
    await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
    engine = await startEngine();
    ({ client } = await environment(engine, { devtoolsFile: join(folder, "devtools") }));
    client.serve = serveApp;
  });

  after(async () => {
    client?.close();
    await engine?.close();
    site?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("the page gets its init script first, its document from the filter and talks both ways", async () => {
    assert.match(readFileSync(join(folder, "devtools"), "utf8"), /^http:\/\/127\.0\.0\.1:\d+$/);
    await controller(client, 1);
    const added = await client.call(
      { op: "add_script", controller: 1, script: INIT_SCRIPT },
      "script_added",
    );
    assert.equal(added.hr, 0);
    assert.ok(added.id);
    client.send({
      op: "add_filter",
      controller: 1,
      uri: `${APP}/*`,
      context: 0,
      sourceKinds: null,
    });

    const { loading, completed } = await load(client, 1, `${APP}/index.html`);
    assert.equal(loading.isErrorPage, false);
    assert.deepEqual(
      { isSuccess: completed.isSuccess, httpStatusCode: completed.httpStatusCode },
      { isSuccess: true, httpStatusCode: 200 },
    );
    const first = await client.next(
      (event) => event.ev === "web_message" && JSON.parse(event.json).page,
    );
    assert.equal(first.source, `${APP}/index.html`);
    // Its script ran after the init script, under the policy header the host set (no eval).
    assert.deepEqual(JSON.parse(first.json), { page: "ran", before: true, evalRan: false });
    assert.equal(first.isString, false);

    // The filter saw the document and the script, with their resource contexts.
    const requested = client.events.filter((event) => event.ev === "web_resource_requested");
    const contexts = Object.fromEntries(
      requested.map((event) => [new URL(event.uri).pathname, event.context]),
    );
    assert.equal(contexts["/index.html"], 1);
    assert.equal(contexts["/app.js"], 6);
    assert.ok(requested.every((event) => event.sourceKind === 1));

    // The host's response goes through as it was set: status, reason, headers, body; 206 too.
    const odd = await client.next(
      (event) => event.ev === "web_message" && JSON.parse(event.json).odd,
    );
    assert.deepEqual(JSON.parse(odd.json), {
      status: 299,
      statusText: "Odd Enough",
      odd: "kept",
      body: "odd body",
    });
    const partial = await client.next(
      (event) => event.ev === "web_message" && JSON.parse(event.json).range,
    );
    assert.deepEqual(JSON.parse(partial.json), {
      status: 206,
      range: "bytes 2-5/10",
      body: "2345",
    });

    // Host to page, in order, as JSON and as a string; the page echoes each.
    client.send({ op: "post_message", controller: 1, json: '{"n":1}', isString: false });
    client.send({ op: "post_message", controller: 1, json: '"two"', isString: true });
    client.send({ op: "post_message", controller: 1, json: "[3]", isString: false });
    await client.next(
      (event) =>
        event.ev === "web_message" && JSON.stringify(JSON.parse(event.json).echo) === "[3]",
    );
    const echoes = client.messages(1).filter((message) => message.echo !== undefined);
    assert.deepEqual(
      echoes.map((message) => message.echo),
      [{ n: 1 }, "two", [3]],
    );
    const scripted = await client.call(
      { op: "execute_script", controller: 1, script: "document.title" },
      "script_executed",
    );
    assert.deepEqual({ hr: scripted.hr, json: scripted.json }, { hr: 0, json: '"app"' });
    // As in WebView2, a page the host serves reaches loopback servers (no Local Network Access
    // prompt that nobody could answer).
    const loopback = `fetch("http://127.0.0.1:${site.address().port}/loopback").then((r) => r.text())
      .then((text) => chrome.webview.postMessage({ loopback: text }), (e) => chrome.webview.postMessage({ loopback: String(e) }))`;
    client.send({ op: "execute_script", controller: 1, script: loopback, call: 0 });
    const reached = await client.next(
      (event) => event.ev === "web_message" && JSON.parse(event.json).loopback,
    );
    assert.equal(JSON.parse(reached.json).loopback, "<p>popup</p>");
    // The child frame ran the init script (and its post was not delivered). No Playwright
    // evaluate here: it would give the page a user gesture.
    const frameRan = await client.call(
      { op: "execute_script", controller: 1, script: "window.__childInitRan" },
      "script_executed",
    );
    assert.equal(frameRan.json, "true");
    assert.ok(!client.messages(1).some((message) => message.fromChild));
  });

  test("new windows: asked with the page's real gesture state; opened only when not handled", async () => {
    const page = engine.currentPage();
    // From a script, no gesture (Playwright's own evaluate would count as one): the host refuses
    // (handles) it and nothing opens.
    await client.call(
      { op: "execute_script", controller: 1, script: "window.open('/scripted.html')" },
      "script_executed",
    );
    const scripted = await client.next((event) => event.ev === "new_window_requested");
    assert.deepEqual(
      { uri: scripted.uri, userInitiated: scripted.userInitiated },
      { uri: `${APP}/scripted.html`, userInitiated: false },
    );
    client.send({
      op: "new_window_decided",
      controller: 1,
      request: scripted.request,
      handled: true,
      uri: scripted.uri,
    });

    // A real click on a target=_blank link: initiated by the user; left to the runtime, it opens.
    const pagesBefore = page.context().pages().length;
    const href = `http://127.0.0.1:${site.address().port}/popup`;
    const script = `document.getElementById("away").href = ${JSON.stringify(href)}`;
    await client.call({ op: "execute_script", controller: 1, script }, "script_executed");
    await page.click("#away");
    const clicked = await client.next((event) => event.ev === "new_window_requested");
    assert.equal(clicked.userInitiated, true);
    client.send({
      op: "new_window_decided",
      controller: 1,
      request: clicked.request,
      handled: false,
      uri: clicked.uri,
    });
    assert.equal(await popupOpened, "/popup");
    assert.equal(page.context().pages().length, pagesBefore + 1);
    assert.equal(page.url(), `${APP}/index.html`, "the page itself stays");
  });

  test("the old filter call sees the page's own renderer only; with source kinds, other frames too", async () => {
    const seen = (path) =>
      client.events.filter(
        (event) => event.ev === "web_resource_requested" && event.uri === `${FRAMES}${path}`,
      );
    client.send({
      op: "add_filter",
      controller: 1,
      uri: `${FRAMES}/*`,
      context: 0,
      sourceKinds: null,
    });
    await load(client, 1, `${APP}/framed.html`);
    await client.next((event) => event.ev === "web_message" && JSON.parse(event.json).framed);
    // The frame's document is asked for before the frame has a renderer; its image is not seen.
    assert.equal(seen("/frame.html").length, 1);
    assert.equal(seen("/pixel.png").length, 0);

    const images = {
      op: "add_filter",
      controller: 1,
      uri: `${FRAMES}/*`,
      context: 3,
      sourceKinds: 1,
    };
    client.send(images);
    await load(client, 1, `${APP}/framed.html`);
    await client.next((event) => event.ev === "web_message" && JSON.parse(event.json).framed);
    const [image, ...more] = seen("/pixel.png");
    assert.deepEqual(
      { context: image.context, sourceKind: image.sourceKind },
      { context: 3, sourceKind: 1 },
    );
    assert.deepEqual(more, []);
    client.send({ ...images, op: "remove_filter" });

    await load(client, 1, `${APP}/index.html`);
    await client.next((event) => event.ev === "web_message" && JSON.parse(event.json).page);
  });

  test("a media origin of the host's: every kind of request with its Range and method; contents in pieces arrive whole", async () => {
    client.send({ op: "add_filter", controller: 1, uri: `${MEDIA}/*`, context: 0, sourceKinds: 1 });
    const requested = (path) =>
      client.next((event) => event.ev === "web_resource_requested" && event.uri === MEDIA + path);
    const seen = Promise.all(["/clip.mp4", "/pixel.png", "/item.html"].map(requested));
    await load(client, 1, `${APP}/media.html`);
    const answered = await client.next(
      (event) => event.ev === "web_message" && JSON.parse(event.json).media,
    );
    assert.deepEqual(JSON.parse(answered.json).media, [
      { status: 200, sha: sha(FILE) },
      { status: 206, range: `bytes 100-199/${FILE.length}`, sha: sha(FILE.subarray(100, 200)) },
      { status: 200, length: String(FILE.length), body: 0 },
      "failed",
    ]);
    const [clip, pixel, item] = await seen;
    // A media element asks for ranges from its first request on.
    assert.deepEqual([clip.context, header(clip, "range")], [4, "bytes=0-"]);
    assert.deepEqual([pixel.context, item.context], [3, 1]);
    const fetched = client.events.filter(
      (event) => event.ev === "web_resource_requested" && event.uri === `${MEDIA}/file`,
    );
    assert.deepEqual(
      fetched.map((event) => [event.method, header(event, "range") ?? null]).sort(),
      [
        ["GET", null],
        ["GET", "bytes=100-199"],
        ["HEAD", null],
      ],
    );

    await load(client, 1, `${APP}/index.html`);
    await client.next((event) => event.ev === "web_message" && JSON.parse(event.json).page);
  });

  test("process failures: a renderer crash from outside, a hang, the browser's exit", async () => {
    // As a test on Windows would: through DevTools, not through the engine.
    const address = readFileSync(join(folder, "devtools"), "utf8");
    const outside = await chromium.connectOverCDP(address);
    try {
      const target = outside
        .contexts()[0]
        .pages()
        .find((candidate) => candidate.url() === `${APP}/index.html`);
      const session = await outside.contexts()[0].newCDPSession(target);
      session.send("Page.crash").catch(() => {});
      const crashed = await client.next((event) => event.ev === "process_failed");
      assert.deepEqual(
        { kind: crashed.kind, controller: crashed.controller },
        { kind: 1, controller: 1 },
      );

      // Reload brings a fresh renderer; the page runs again with its scripts.
      const before = client.messages(1).filter((message) => message.page).length;
      client.send({ op: "reload", controller: 1 });
      const loading = await client.next((event) => event.ev === "content_loading");
      await client.next(
        (event) =>
          event.ev === "navigation_completed" && event.navigationId === loading.navigationId,
      );
      await client.next((event) => event.ev === "web_message" && JSON.parse(event.json).page);
      assert.equal(client.messages(1).filter((message) => message.page).length, before + 1);

      // A spinning page: reported unresponsive after about 3 s, and again while it stays so.
      const started = Date.now();
      await engine.hangRenderer();
      const hung = await client.next((event) => event.ev === "process_failed");
      const firstAfter = Date.now() - started;
      assert.equal(hung.kind, 2);
      assert.ok(firstAfter >= 2500 && firstAfter < 6000, `first report after ${firstAfter} ms`);
      await client.next((event) => event.ev === "process_failed" && event.kind === 2, 8000);
      // Recovery as the reference does it: close that controller, create a new one.
      client.send({ op: "close_controller", controller: 1 });
      await controller(client, 2);
      client.send({
        op: "add_filter",
        controller: 2,
        uri: `${APP}/*`,
        context: 0,
        sourceKinds: null,
      });
      const fresh = await load(client, 2, `${APP}/index.html`);
      assert.equal(fresh.completed.isSuccess, true);
      await client.next((event) => event.ev === "web_message" && event.controller === 2);

      // The browser process dies (a crash caused through DevTools): every controller hears it,
      // then the connection closes.
      const browserSession = await outside.newBrowserCDPSession();
      browserSession.send("Browser.crash").catch(() => {});
      const exited = await client.next(
        (event) => event.ev === "process_failed" && event.controller === 2,
      );
      assert.equal(exited.kind, 0);
      await client.closed;
    } finally {
      await outside.close().catch(() => {});
    }
    assert.equal(engine.state()[0].controllers.length, 2);
  });
});

test("faults on demand: at once and at completion, for environments and controllers", async () => {
  const engine = await startEngine();
  try {
    engine.failNext({ step: "environment", when: "now", hr: E_ACCESSDENIED });
    const refused = await WireClient.open(engine.address);
    assert.equal((await hello(refused)).hr, E_ACCESSDENIED);
    refused.close();

    engine.failNext({ step: "environment", when: "completion" });
    const failing = await WireClient.open(engine.address);
    assert.equal((await hello(failing)).hr, 0);
    assert.equal((await failing.next((event) => event.ev === "environment_created")).hr, E_FAIL);
    failing.close();

    engine.failNext({ step: "controller", when: "now", times: 2, hr: HR_BUSY });
    engine.failNext({ step: "controller", when: "completion" });
    const client = await WireClient.open(engine.address);
    const answer = await hello(client);
    assert.deepEqual(answer.controllerFailsAtOnce, [HR_BUSY, HR_BUSY]);
    assert.equal((await client.next((event) => event.ev === "environment_created")).hr, 0);
    const failed = await client.call(
      { op: "create_controller", controller: 1, bounds: null, visible: true },
      "controller_created",
    );
    assert.equal(failed.hr, E_FAIL);
    await controller(client, 2, { x: 0, y: 0, width: 800, height: 600 });
    client.send({
      op: "state",
      controller: 2,
      key: "background",
      value: { a: 255, r: 0, g: 0, b: 0 },
    });
    client.send({
      op: "state",
      controller: 2,
      key: "bounds",
      value: { x: 0, y: 0, width: 1024, height: 576 },
    });
    await client.call({ op: "execute_script", controller: 2, script: "1" }, "script_executed");
    assert.deepEqual(engine.currentPage().viewportSize(), { width: 1024, height: 576 });
    const [, , third] = engine.state();
    assert.deepEqual(third.controllers[1].background, { a: 255, r: 0, g: 0, b: 0 });

    await engine.killBrowser();
    const exited = await client.next((event) => event.ev === "process_failed");
    assert.deepEqual(
      { controller: exited.controller, kind: exited.kind },
      { controller: 2, kind: 0 },
    );
    await client.closed;
    // Everything the engine started ends with it: each Chromium and its profile folder.
    await engine.close();
    for (const { folder, chromiumPid } of engine.state().filter((started) => started.folder)) {
      assert.equal(existsSync(folder), false, `${folder} is gone`);
      assert.throws(() => process.kill(chromiumPid, 0), `Chromium ${chromiumPid} is gone`);
    }
  } finally {
    await engine.close();
  }
});

test("from the shell it prints its address and ends on SIGTERM", async () => {
  const child = spawn(process.execPath, [new URL("./engine.mjs", import.meta.url).pathname], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolve) =>
    child.stdout.once("data", (chunk) => resolve(String(chunk))),
  );
  assert.match(line, /^QUORVIA_WEBVIEW2_STANDIN_ENGINE=127\.0\.0\.1:\d+\n$/);
  child.kill("SIGTERM");
  const [code] = await new Promise((resolve) => child.once("exit", (...ended) => resolve(ended)));
  assert.equal(code, 0);
});
