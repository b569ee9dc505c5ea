// The engine of the stand-in WebView2 runtime (tests only; see README.md beside this file): a
// loopback TCP server speaking the wire of README.md. One connection is one environment, which
// owns one headless Chromium; one controller is one page of it. Pages are driven with
// Playwright over CDP; what Playwright does not offer (exact responses to filtered requests,
// the web-message binding, navigation and crash events) goes through CDP sessions of our own.
import { spawn } from "node:child_process";
import { mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { chromium } from "playwright-core";

const E_FAIL = -2147467259;

// COREWEBVIEW2_PROCESS_FAILED_KIND and _REASON (WebView2.h).
const KIND = {
  browserProcessExited: 0,
  renderProcessExited: 1,
  renderProcessUnresponsive: 2,
  frameRenderProcessExited: 3,
};
const REASON = {
  unexpected: 0,
  unresponsive: 1,
  terminated: 2,
  crashed: 3,
  launchFailed: 4,
  outOfMemory: 5,
  normalExit: 7,
  abnormalExit: 8,
  integrityFailure: 9,
};
// Target.targetCrashed's status, as a reason.
const CRASH_REASON = {
  crashed: REASON.crashed,
  killed: REASON.terminated,
  "abnormally terminated": REASON.abnormalExit,
  oom: REASON.outOfMemory,
  "failed to launch": REASON.launchFailed,
  "integrity failure": REASON.integrityFailure,
};

// CDP resource types as COREWEBVIEW2_WEB_RESOURCE_CONTEXT (0 is "all", 16 "other").
const CONTEXT_ALL = 0;
const CONTEXT_OTHER = 16;
const RESOURCE_CONTEXT = {
  Document: 1,
  Stylesheet: 2,
  Image: 3,
  Media: 4,
  Font: 5,
  Script: 6,
  XHR: 7,
  Fetch: 8,
  TextTrack: 9,
  EventSource: 10,
  WebSocket: 11,
  Manifest: 12,
  SignedExchange: 13,
  Ping: 14,
  CSPViolationReport: 15,
};

// COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS bits.
const SOURCE_DOCUMENT = 0x1;
const SOURCE_SHARED_WORKER = 0x2;
const SOURCE_SERVICE_WORKER = 0x4;

// COREWEBVIEW2_WEB_ERROR_STATUS for Chromium's net errors.
const WEB_ERROR = {
  unknown: 0,
  operationCanceled: 14,
  authRequired: 17,
  proxyAuthRequired: 18,
};
const NET_ERROR_STATUS = [
  [/CERT_COMMON_NAME_INVALID/, 1],
  [/CERT_DATE_INVALID/, 2],
  [/BAD_SSL_CLIENT_AUTH_CERT|SSL_CLIENT_AUTH/, 3],
  [/CERT_REVOKED/, 4],
  [/CERT_/, 5],
  [/ADDRESS_UNREACHABLE|NETWORK_ACCESS_DENIED/, 6],
  [/TIMED_OUT/, 7],
  [/INVALID_HTTP_RESPONSE|EMPTY_RESPONSE|INVALID_RESPONSE/, 8],
  [/CONNECTION_ABORTED/, 9],
  [/CONNECTION_RESET/, 10],
  [/INTERNET_DISCONNECTED/, 11],
  [/CONNECTION_REFUSED|CONNECTION_FAILED|UNSAFE_PORT/, 12],
  [/NAME_NOT_RESOLVED|NAME_RESOLUTION_FAILED/, 13],
  [/ABORTED|BLOCKED/, 14],
  [/TOO_MANY_REDIRECTS|UNSAFE_REDIRECT|INVALID_REDIRECT/, 15],
];

function webErrorStatus(netError) {
  if (!netError) return WEB_ERROR.unknown;
  return NET_ERROR_STATUS.find(([pattern]) => pattern.test(netError))?.[1] ?? 16;
}

// The page's end of chrome.webview and of new windows. It runs first in every frame; the binding
// it sends through exists only in the frames of the controller's own renderer (Runtime.addBinding),
// and the engine takes messages from the top-level document alone, as the runtime does.
const BINDING = "__quorviaStandinWebView";
const DELIVER = "quorvia.standin.deliver";
const PAGE_SHIM = `(() => {
  const send = globalThis[${JSON.stringify(BINDING)}];
  try { delete globalThis[${JSON.stringify(BINDING)}]; } catch {}
  const events = new EventTarget();
  const webview = {
    postMessage(value) {
      const json = JSON.stringify(value);
      if (json === undefined) throw new TypeError("chrome.webview.postMessage: the value has no JSON form");
      if (send) send(JSON.stringify({ t: "message", json, isString: typeof value === "string" }));
    },
    addEventListener: (...args) => events.addEventListener(...args),
    removeEventListener: (...args) => events.removeEventListener(...args),
    dispatchEvent: (event) => events.dispatchEvent(event),
  };
  Object.defineProperty(globalThis, Symbol.for(${JSON.stringify(DELIVER)}), {
    value: (json) => events.dispatchEvent(new MessageEvent("message", { data: JSON.parse(json) })),
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  globalThis.chrome.webview = webview;
  const ask = (url) => {
    let uri;
    try { uri = new URL(url === undefined || url === null || url === "" ? "about:blank" : String(url), document.baseURI).href; }
    catch { uri = String(url); }
    if (send) send(JSON.stringify({ t: "window", uri, userInitiated: navigator.userActivation?.isActive === true }));
  };
  const open = globalThis.open;
  globalThis.open = function (url, target, features) {
    const name = String(target ?? "").toLowerCase();
    if (name === "_self" || name === "_parent" || name === "_top") return open.call(this, url, target, features);
    ask(url);
    return null;
  };
  // A link to a new window: the runtime asks the host; nothing opens by itself.
  globalThis.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href || String(link.target).toLowerCase() !== "_blank") return;
    event.preventDefault();
    ask(link.href);
  });
})();`;

/** WebView2's wildcard (`*`: any run of characters) as a regular expression. */
function wildcard(uri) {
  return new RegExp(
    "^" +
      uri
        .split("*")
        .map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&"))
        .join(".*") +
      "$",
  );
}

/** The same wildcard as a CDP Fetch urlPattern (whose `?` and `\` are special). */
function fetchPattern(uri) {
  return uri.replace(/[\\?]/g, "\\$&");
}

/** Splits a command line as Chromium's do: spaces apart, double quotes group. */
export function splitArguments(line) {
  const out = [];
  let current = null;
  let quoted = false;
  for (const char of line ?? "") {
    if (char === '"') {
      quoted = !quoted;
      current ??= "";
    } else if (/\s/.test(char) && !quoted) {
      if (current !== null) out.push(current);
      current = null;
    } else {
      current = (current ?? "") + char;
    }
  }
  if (current !== null) out.push(current);
  return out;
}

function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

const ignore = () => {};

class Controller {
  constructor(environment, id, { bounds, visible }) {
    this.environment = environment;
    this.id = id;
    this.bounds = bounds ?? null;
    this.visible = visible ?? true;
    this.background = null;
    this.settings = {};
    this.zoomFactor = 1;
    this.state = {};
    this.filters = [];
    this.scripts = []; // {id, source, disposable}
    this.closed = false;
    this.crashed = false;
    this.page = null;
    this.session = null;
    this.targetId = null;
    this.frames = new Set();
    this.contexts = new Map();
    this.url = "about:blank";
    this.navigation = null;
    this.navigationCount = 0;
    this.ping = null;
    this.pingedAt = 0;
    this.watchdog = null;
    this.chain = Promise.resolve();
  }

  /** Runs `step` after every earlier step of this controller (ops keep their order). */
  enqueue(step) {
    this.chain = this.chain
      .then(step)
      .catch((error) => this.environment.log(`controller ${this.id}: ${error.message}`));
    return this.chain;
  }

  async open() {
    const page = await this.environment.context.newPage();
    await this.attach(page);
  }

  async attach(page) {
    this.page = page;
    this.crashed = false;
    this.navigation = null;
    this.ping = null;
    const session = await this.environment.context.newCDPSession(page);
    this.session = session;
    const { targetInfo } = await session.send("Target.getTargetInfo");
    this.targetId = targetInfo.targetId;
    this.frames = new Set([this.targetId]);
    this.contexts = new Map();
    const mine = (handler) => (event) => {
      if (this.session === session) handler(event);
    };
    session.on(
      "Page.frameAttached",
      mine((e) => this.frames.add(e.frameId)),
    );
    session.on(
      "Page.frameDetached",
      mine((e) => e.reason !== "swap" && this.frames.delete(e.frameId)),
    );
    session.on(
      "Runtime.executionContextCreated",
      mine((e) => this.contexts.set(e.context.id, e.context.auxData ?? {})),
    );
    session.on(
      "Runtime.executionContextDestroyed",
      mine((e) => this.contexts.delete(e.executionContextId)),
    );
    session.on(
      "Runtime.executionContextsCleared",
      mine(() => this.contexts.clear()),
    );
    session.on(
      "Runtime.bindingCalled",
      mine((e) => this.bindingCalled(e)),
    );
    session.on(
      "Page.frameStartedNavigating",
      mine((e) => this.navigationStarted(e)),
    );
    session.on(
      "Page.frameNavigated",
      mine((e) => this.committed(e.frame)),
    );
    session.on(
      "Page.navigatedWithinDocument",
      mine((e) => e.frameId === this.targetId && (this.url = e.url)),
    );
    session.on(
      "Page.frameStoppedLoading",
      mine((e) => e.frameId === this.targetId && this.finishNavigation()),
    );
    session.on(
      "Network.responseReceived",
      mine((e) => {
        if (this.navigation && e.requestId === this.navigation.loaderId)
          this.navigation.status = e.response.status;
      }),
    );
    session.on(
      "Network.loadingFailed",
      mine((e) => {
        if (this.navigation && e.requestId === this.navigation.loaderId)
          this.navigation.error = e.errorText;
      }),
    );
    await session.send("Page.enable");
    await session.send("Runtime.enable");
    // Only the status of documents is wanted: keep no bodies (media can be large).
    await session.send("Network.enable", {
      maxTotalBufferSize: 65536,
      maxResourceBufferSize: 1024,
    });
    await session.send("Runtime.addBinding", { name: BINDING });
    await page.addInitScript({ content: PAGE_SHIM });
    for (const script of this.scripts)
      script.disposable = await page.addInitScript({ content: script.source });
    await this.applyBounds();
    await this.applyBackground();
    this.startWatchdog();
  }

  async applyBounds() {
    const { width, height } = this.bounds ?? {};
    if (this.page && width > 0 && height > 0) await this.page.setViewportSize({ width, height });
  }

  async applyBackground() {
    if (!this.session || !this.background) return;
    const { a = 255, r = 0, g = 0, b = 0 } = this.background;
    await this.session.send("Emulation.setDefaultBackgroundColorOverride", {
      color: { r, g, b, a: a / 255 },
    });
  }

  bindingCalled({ name, payload, executionContextId }) {
    if (name !== BINDING) return;
    const context = this.contexts.get(executionContextId);
    if (!context?.isDefault) return;
    let message;
    try {
      message = JSON.parse(payload);
    } catch {
      return;
    }
    if (message.t === "message" && context.frameId === this.targetId) {
      this.environment.send({
        ev: "web_message",
        controller: this.id,
        source: this.url,
        json: String(message.json),
        isString: message.isString === true,
      });
    } else if (message.t === "window") {
      this.environment.requestNewWindow(this, String(message.uri), message.userInitiated === true);
    }
  }

  navigationStarted({ frameId, loaderId, navigationType }) {
    if (frameId !== this.targetId || /sameDocument/i.test(navigationType)) return;
    // A navigation that a newer one replaces before it completes has failed, as cancelled.
    if (this.navigation && !this.navigation.done)
      this.finishNavigation(WEB_ERROR.operationCanceled);
    this.navigation = this.newNavigation(loaderId);
  }

  newNavigation(loaderId) {
    return {
      id: ++this.navigationCount,
      loaderId,
      committed: false,
      errorPage: false,
      status: 0,
      error: null,
      done: false,
    };
  }

  committed(frame) {
    if (frame.id !== this.targetId) {
      this.frames.add(frame.id);
      return;
    }
    this.url = frame.url + (frame.urlFragment ?? "");
    if (!this.navigation || this.navigation.committed || this.navigation.done) {
      this.navigation = this.newNavigation(frame.loaderId);
    }
    const navigation = this.navigation;
    navigation.committed = true;
    navigation.errorPage = frame.url.startsWith("chrome-error:") || Boolean(frame.unreachableUrl);
    this.environment.send({
      ev: "content_loading",
      controller: this.id,
      navigationId: navigation.id,
      isErrorPage: navigation.errorPage,
    });
  }

  finishNavigation(cancelled) {
    const navigation = this.navigation;
    if (!navigation || navigation.done) return;
    navigation.done = true;
    const httpFailed = navigation.status >= 400;
    const isSuccess =
      cancelled === undefined && navigation.committed && !navigation.errorPage && !httpFailed;
    let status = WEB_ERROR.unknown;
    if (cancelled !== undefined) status = cancelled;
    else if (!navigation.committed || navigation.errorPage) {
      status = navigation.error ? webErrorStatus(navigation.error) : WEB_ERROR.operationCanceled;
    } else if (navigation.status === 401) status = WEB_ERROR.authRequired;
    else if (navigation.status === 407) status = WEB_ERROR.proxyAuthRequired;
    this.environment.send({
      ev: "navigation_completed",
      controller: this.id,
      navigationId: navigation.id,
      isSuccess,
      webErrorStatus: isSuccess ? 0 : status,
      httpStatusCode: navigation.status,
    });
  }

  // A renderer that does not answer a ping of its main world for a while is unresponsive; the
  // report repeats while it stays so (a first report alone is not a hang).
  startWatchdog() {
    this.stopWatchdog();
    const { unresponsiveAfterMs, unresponsiveRepeatMs } = this.environment.engine.options;
    this.watchdog = setInterval(() => {
      if (this.closed || this.crashed || !this.session) return;
      const now = Date.now();
      const ping = this.ping;
      if (!ping) {
        if (now - this.pingedAt < 1000) return;
        this.pingedAt = now;
        const sent = { at: now, reportedAt: 0 };
        this.ping = sent;
        const clear = () => {
          if (this.ping === sent) this.ping = null;
        };
        this.session.send("Runtime.evaluate", { expression: "0" }).then(clear, clear);
        return;
      }
      if (
        now - ping.at >= unresponsiveAfterMs &&
        (!ping.reportedAt || now - ping.reportedAt >= unresponsiveRepeatMs)
      ) {
        ping.reportedAt = now;
        this.environment.send({
          ev: "process_failed",
          controller: this.id,
          kind: KIND.renderProcessUnresponsive,
          reason: REASON.unresponsive,
          exitCode: 0,
        });
      }
    }, 250);
    this.watchdog.unref();
  }

  stopWatchdog() {
    if (this.watchdog) clearInterval(this.watchdog);
    this.watchdog = null;
    this.ping = null;
  }

  rendererExited(status, errorCode) {
    if (this.closed || this.crashed) return;
    this.crashed = true;
    this.stopWatchdog();
    this.environment.send({
      ev: "process_failed",
      controller: this.id,
      kind: KIND.renderProcessExited,
      reason: CRASH_REASON[status] ?? REASON.unexpected,
      exitCode: errorCode ?? 0,
    });
  }

  // After a renderer crash Chromium brings a new renderer on the next navigation of the same
  // target, but Playwright never uses a crashed page again: the controller moves to a new page
  // with everything it had (scripts, binding, bounds, background), and the old target goes.
  async revive() {
    if (!this.crashed) return;
    const old = this.targetId;
    this.stopWatchdog();
    this.session?.detach().catch(ignore);
    this.session = null;
    this.environment.browserSession.send("Target.closeTarget", { targetId: old }).catch(ignore);
    await this.attach(await this.environment.context.newPage());
  }

  async navigate(uri) {
    await this.revive();
    this.session.send("Page.navigate", { url: uri }).catch(ignore);
  }

  async reload() {
    if (this.crashed) {
      const uri =
        this.url.startsWith("chrome-error:") || this.url === "" ? "about:blank" : this.url;
      await this.navigate(uri);
      return;
    }
    this.session.send("Page.reload").catch(ignore);
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    this.stopWatchdog();
    const session = this.session;
    this.session = null;
    session?.detach().catch(ignore);
    if (this.targetId) {
      await this.environment.browserSession
        ?.send("Target.closeTarget", { targetId: this.targetId })
        .catch(ignore);
    }
  }

  describe() {
    return {
      controller: this.id,
      bounds: this.bounds,
      visible: this.visible,
      background: this.background,
      settings: { ...this.settings },
      zoomFactor: this.zoomFactor,
      state: { ...this.state },
      filters: this.filters.map(({ uri, context, sourceKinds }) => ({ uri, context, sourceKinds })),
      scripts: this.scripts.map(({ id, source }) => ({ id, script: source })),
      url: this.url,
      crashed: this.crashed,
      closed: this.closed,
    };
  }
}

class Environment {
  constructor(engine, socket) {
    this.engine = engine;
    this.socket = socket;
    this.hello = null;
    this.controllers = new Map();
    this.targets = new Map(); // targetId -> type, from the browser session's discovery
    this.pendingRequests = new Map(); // engine request id -> {controller, requestId}
    this.pendingWindows = new Map(); // engine request id -> {controller, uri}
    this.popups = [];
    this.browser = null;
    this.context = null;
    this.browserSession = null;
    this.child = null;
    this.folder = null;
    this.devtools = null;
    this.stderrTail = [];
    this.ended = false;
    this.ready = null;
    this.exited = null;
    this.interception = "";
    let buffered = "";
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      buffered += chunk;
      let newline;
      while ((newline = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, newline).trim();
        buffered = buffered.slice(newline + 1);
        if (line) this.receive(line);
      }
    });
    socket.on("error", ignore);
    socket.on("close", () => this.end());
  }

  log(text) {
    this.engine.log(text);
  }

  send(event) {
    if (!this.socket.destroyed && this.socket.writable)
      this.socket.write(JSON.stringify(event) + "\n");
    this.engine.raised(event, this);
  }

  receive(line) {
    let op;
    try {
      op = JSON.parse(line);
    } catch {
      this.log(`not JSON: ${line.slice(0, 200)}`);
      return;
    }
    if (op.op === "hello") {
      this.ready = this.start(op);
      this.ready.catch(ignore); // reported on the wire already
      return;
    }
    if (!this.ready) return;
    // Every op waits for the browser; then-callbacks on one promise keep their order.
    this.ready.then(() => this.dispatch(op)).catch((error) => this.log(`${op.op}: ${error.stack}`));
  }

  async start(hello) {
    this.hello = hello;
    const refused = this.engine.takeFault("environment", "now");
    if (refused) {
      this.send({ ev: "hello", hr: refused.hr });
      throw new Error("environment refused at once");
    }
    const controllerFailsAtOnce = this.engine.takeAllFaults("controller", "now");
    this.send({
      ev: "hello",
      hr: 0,
      ...(controllerFailsAtOnce.length ? { controllerFailsAtOnce } : {}),
    });
    const failed = this.engine.takeFault("environment", "completion");
    if (failed) {
      this.send({ ev: "environment_created", hr: failed.hr });
      throw new Error("environment failed at completion");
    }
    try {
      await this.launch(hello);
    } catch (error) {
      this.log(`Chromium did not start: ${error.message}`);
      this.send({ ev: "environment_created", hr: E_FAIL });
      await this.end();
      throw error;
    }
    this.send({ ev: "environment_created", hr: 0, browserVersion: this.browser.version() });
  }

  async launch(hello) {
    const { options } = this.engine;
    this.folder = mkdtempSync(join(tmpdir(), "quorvia-standin-chromium-"));
    const args = [
      "--headless",
      "--no-sandbox",
      "--remote-debugging-port=0",
      `--user-data-dir=${this.folder}`,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      ...(hello.language ? [`--lang=${hello.language}`] : []),
      ...splitArguments(hello.browserArguments),
      ...options.extraArguments,
    ];
    // A process group of its own: everything Chromium starts ends with it.
    const child = spawn(options.chromiumPath, args, {
      detached: true,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.child = child;
    this.exited = new Promise((resolve) =>
      child.once("exit", (code, signal) => resolve({ code, signal })),
    );
    this.exited.then(({ code, signal }) => this.browserExited(code, signal));
    const endpoint = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(
        () => reject(new Error(`no DevTools address after 30 s: ${text}`)),
        30000,
      );
      child.stderr.setEncoding("utf8");
      child.stderr.on("data", (chunk) => {
        text += chunk;
        const lines = text.split("\n");
        text = lines.pop();
        for (const line of lines) {
          this.stderrTail.push(line);
          if (this.stderrTail.length > 40) this.stderrTail.shift();
          const found = line.match(/DevTools listening on (ws:\/\/\S+)/);
          if (found) {
            clearTimeout(timer);
            resolve(found[1]);
          }
        }
      });
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        reject(
          new Error(
            `Chromium ended (${code ?? signal}) before listening: ${this.stderrTail.join("\n")}`,
          ),
        );
      });
      child.once("error", reject);
    });
    this.devtools = `http://${new URL(endpoint).host}`;
    this.browser = await chromium.connectOverCDP(endpoint);
    this.context = this.browser.contexts()[0];
    const session = await this.browser.newBrowserCDPSession();
    this.browserSession = session;
    session.on("Target.targetCreated", ({ targetInfo }) =>
      this.targets.set(targetInfo.targetId, targetInfo.type),
    );
    session.on("Target.targetInfoChanged", ({ targetInfo }) =>
      this.targets.set(targetInfo.targetId, targetInfo.type),
    );
    session.on("Target.targetDestroyed", ({ targetId }) => this.targets.delete(targetId));
    session.on("Target.targetCrashed", (event) => this.targetCrashed(event));
    session.on("Fetch.requestPaused", (event) => this.requestPaused(event));
    await session.send("Target.setDiscoverTargets", { discover: true });
    if (hello.devtoolsFile) writeAtomically(hello.devtoolsFile, this.devtools);
  }

  controller(id) {
    const controller = this.controllers.get(id);
    return controller && !controller.closed ? controller : null;
  }

  async dispatch(op) {
    if (this.ended) return;
    const controller = op.controller === undefined ? null : this.controller(op.controller);
    switch (op.op) {
      case "create_controller":
        return this.createController(op);
      case "close_controller":
        controller?.enqueue(async () => {
          await controller.close();
          this.updateInterception();
        });
        return;
      case "add_script":
        if (!controller)
          return this.send({ ev: "script_added", call: op.call, hr: E_FAIL, id: "" });
        controller.enqueue(async () => {
          const script = { id: String(++this.engine.counter), source: String(op.script) };
          try {
            if (controller.page && !controller.crashed) {
              script.disposable = await controller.page.addInitScript({ content: script.source });
            }
            controller.scripts.push(script);
            this.send({ ev: "script_added", call: op.call, hr: 0, id: script.id });
          } catch (error) {
            this.log(`add_script: ${error.message}`);
            this.send({ ev: "script_added", call: op.call, hr: E_FAIL, id: "" });
          }
        });
        return;
      case "remove_script":
        controller?.enqueue(async () => {
          const index = controller.scripts.findIndex((script) => script.id === String(op.id));
          if (index < 0) return;
          const [script] = controller.scripts.splice(index, 1);
          await script.disposable?.dispose().catch(ignore);
        });
        return;
      case "execute_script":
        if (!controller)
          return this.send({ ev: "script_executed", call: op.call, hr: E_FAIL, json: "null" });
        controller.enqueue(() => {
          // Not awaited in the chain: a hung page must not hold up the controller's other ops.
          this.executeScript(controller, op);
        });
        return;
      case "navigate":
        controller?.enqueue(() => controller.navigate(String(op.uri)));
        return;
      case "reload":
        controller?.enqueue(() => controller.reload());
        return;
      case "post_message":
        // Sent in order on one CDP session, which the renderer runs in order: no awaiting.
        controller?.enqueue(() => {
          const expression = `globalThis[Symbol.for(${JSON.stringify(DELIVER)})]?.(${JSON.stringify(String(op.json))})`;
          controller.session?.send("Runtime.evaluate", { expression }).catch(ignore);
        });
        return;
      case "add_filter":
        if (!controller) return;
        controller.filters.push({
          uri: String(op.uri),
          context: op.context ?? CONTEXT_ALL,
          sourceKinds: op.sourceKinds ?? null,
          pattern: wildcard(String(op.uri)),
        });
        return controller.enqueue(() => this.updateInterception());
      case "remove_filter": {
        if (!controller) return;
        const index = controller.filters.findIndex(
          (filter) =>
            filter.uri === String(op.uri) &&
            filter.context === (op.context ?? CONTEXT_ALL) &&
            filter.sourceKinds === (op.sourceKinds ?? null),
        );
        if (index >= 0) controller.filters.splice(index, 1);
        return controller.enqueue(() => this.updateInterception());
      }
      case "respond":
        return this.answerRequest(op, true);
      case "continue":
        return this.answerRequest(op, false);
      case "new_window_decided":
        return this.windowDecided(op);
      case "state":
        return this.setState(controller, op);
      default:
        this.log(`unknown op ${op.op}`);
    }
  }

  createController(op) {
    const controller = new Controller(this, op.controller, op);
    this.controllers.set(op.controller, controller);
    const failed = this.engine.takeFault("controller", "completion");
    if (failed) {
      controller.closed = true;
      this.send({
        ev: "controller_created",
        call: op.call,
        controller: op.controller,
        hr: failed.hr,
      });
      return;
    }
    controller.enqueue(async () => {
      try {
        await controller.open();
      } catch (error) {
        this.log(`create_controller: ${error.message}`);
        controller.closed = true;
        this.send({
          ev: "controller_created",
          call: op.call,
          controller: op.controller,
          hr: E_FAIL,
        });
        return;
      }
      this.send({ ev: "controller_created", call: op.call, controller: op.controller, hr: 0 });
    });
  }

  executeScript(controller, op) {
    const answer = (hr, json) => this.send({ ev: "script_executed", call: op.call, hr, json });
    if (!controller.session || controller.crashed) return answer(E_FAIL, "null");
    controller.session
      .send("Runtime.evaluate", { expression: String(op.script), returnByValue: true })
      .then(({ result, exceptionDetails }) => {
        if (exceptionDetails) return answer(0, "null");
        answer(0, JSON.stringify(result.value) ?? "null");
      })
      .catch(() => answer(E_FAIL, "null"));
  }

  setState(controller, op) {
    if (!controller) return;
    const { key, value } = op;
    controller.state[key] = value;
    if (key === "bounds") {
      controller.bounds = value;
      controller.enqueue(() => controller.applyBounds());
    } else if (key === "visible") {
      controller.visible = value;
    } else if (key === "background") {
      controller.background = value;
      controller.enqueue(() => controller.applyBackground());
    } else if (key === "settings") {
      Object.assign(controller.settings, value);
    } else if (key === "zoomFactor") {
      controller.zoomFactor = value;
    }
  }

  // One interception for the whole browser (so out-of-process frames and workers are seen too),
  // matching the union of every live controller's filters; each request is then given to the
  // controller whose frame, or whose filter's source kinds, it belongs to.
  async updateInterception() {
    if (!this.browserSession) return;
    const uris = new Set();
    for (const controller of this.controllers.values()) {
      if (!controller.closed) for (const filter of controller.filters) uris.add(filter.uri);
    }
    const key = [...uris].sort().join("\n");
    if (key === this.interception) return;
    this.interception = key;
    if (uris.size === 0) {
      await this.browserSession.send("Fetch.disable").catch(ignore);
    } else {
      await this.browserSession.send("Fetch.enable", {
        patterns: [...uris].map((uri) => ({
          urlPattern: fetchPattern(uri),
          requestStage: "Request",
        })),
      });
    }
  }

  /** Where a paused request comes from: {controller, sourceKind, outOfProcess}, or null. */
  locate(frameId) {
    const live = [...this.controllers.values()]
      .filter((controller) => !controller.closed)
      .reverse();
    const owner = live.find((controller) => controller.frames.has(frameId));
    if (owner) {
      const outOfProcess = frameId !== owner.targetId && this.targets.get(frameId) === "iframe";
      return { controllers: [owner], sourceKind: SOURCE_DOCUMENT, outOfProcess };
    }
    const type = this.targets.get(frameId);
    if (type === "shared_worker")
      return { controllers: live, sourceKind: SOURCE_SHARED_WORKER, outOfProcess: true };
    if (type === "service_worker")
      return { controllers: live, sourceKind: SOURCE_SERVICE_WORKER, outOfProcess: true };
    return null;
  }

  async requestPaused(event, retried = false) {
    const { requestId, request, frameId, resourceType } = event;
    const resume = () =>
      this.browserSession?.send("Fetch.continueRequest", { requestId }).catch(ignore);
    const where = this.locate(frameId);
    if (!where) {
      // A frame's first request can come before its frame was announced on the page's session.
      if (!retried) return setTimeout(() => this.requestPaused(event, true), 50);
      return resume();
    }
    const context = RESOURCE_CONTEXT[resourceType] ?? CONTEXT_OTHER;
    const uri = request.url + (request.urlFragment ?? "");
    let chosen = null;
    for (const controller of where.controllers) {
      const filter = controller.filters.find((candidate) => {
        if (candidate.context !== CONTEXT_ALL && candidate.context !== context) return false;
        if (!candidate.pattern.test(request.url) && !candidate.pattern.test(uri)) return false;
        // The old call sees only what the top-level document's own renderer asks for.
        if (candidate.sourceKinds === null)
          return where.sourceKind === SOURCE_DOCUMENT && !where.outOfProcess;
        return (candidate.sourceKinds & where.sourceKind) !== 0;
      });
      if (filter) {
        chosen = controller;
        break;
      }
    }
    if (!chosen) return resume();
    const id = ++this.engine.counter;
    this.pendingRequests.set(id, { controller: chosen.id, requestId });
    const body = request.postDataEntries?.length
      ? Buffer.concat(
          request.postDataEntries.map((entry) => Buffer.from(entry.bytes ?? "", "base64")),
        ).toString("base64")
      : null;
    this.send({
      ev: "web_resource_requested",
      controller: chosen.id,
      request: id,
      uri,
      method: request.method,
      headers: Object.entries(request.headers ?? {}),
      body,
      context,
      sourceKind: where.sourceKind,
    });
  }

  answerRequest(op, respond) {
    const pending = this.pendingRequests.get(op.request);
    if (!pending) return;
    this.pendingRequests.delete(op.request);
    const { requestId } = pending;
    if (!respond) {
      this.browserSession.send("Fetch.continueRequest", { requestId }).catch(ignore);
      return;
    }
    // Exactly what the host set: its status, reason, headers and body, nothing added.
    this.browserSession
      .send("Fetch.fulfillRequest", {
        requestId,
        responseCode: op.status,
        ...(op.reason ? { responsePhrase: String(op.reason) } : {}),
        responseHeaders: (op.headers ?? []).map(([name, value]) => ({
          name: String(name),
          value: String(value),
        })),
        body: op.body ?? "",
      })
      .catch((error) => this.log(`respond ${op.request}: ${error.message}`));
  }

  requestNewWindow(controller, uri, userInitiated) {
    const id = ++this.engine.counter;
    this.pendingWindows.set(id, { controller: controller.id, uri });
    this.send({
      ev: "new_window_requested",
      controller: controller.id,
      request: id,
      uri,
      userInitiated,
    });
  }

  async windowDecided(op) {
    const pending = this.pendingWindows.get(op.request);
    if (!pending) return;
    this.pendingWindows.delete(op.request);
    if (op.handled) return;
    // Not handled: the runtime opens the window itself.
    const popup = await this.context.newPage();
    this.popups.push(popup);
    popup.goto(pending.uri).catch(ignore);
  }

  targetCrashed({ targetId, status, errorCode }) {
    const controller = [...this.controllers.values()].find(
      (c) => !c.closed && c.targetId === targetId,
    );
    if (controller) {
      controller.rendererExited(status, errorCode);
      return;
    }
    const owner = [...this.controllers.values()].find((c) => !c.closed && c.frames.has(targetId));
    if (owner) {
      this.send({
        ev: "process_failed",
        controller: owner.id,
        kind: KIND.frameRenderProcessExited,
        reason: CRASH_REASON[status] ?? REASON.unexpected,
        exitCode: errorCode ?? 0,
      });
    }
  }

  browserExited(code, signal) {
    if (this.ended) return;
    const reason =
      signal === "SIGKILL" || signal === "SIGTERM"
        ? REASON.terminated
        : signal
          ? REASON.crashed
          : code === 0
            ? REASON.normalExit
            : REASON.abnormalExit;
    const signals = {
      SIGHUP: 1,
      SIGINT: 2,
      SIGQUIT: 3,
      SIGILL: 4,
      SIGTRAP: 5,
      SIGABRT: 6,
      SIGBUS: 7,
      SIGFPE: 8,
      SIGKILL: 9,
      SIGSEGV: 11,
      SIGTERM: 15,
    };
    const exitCode = code ?? 128 + (signals[signal] ?? 0);
    for (const controller of this.controllers.values()) {
      if (controller.closed) continue;
      controller.stopWatchdog();
      this.send({
        ev: "process_failed",
        controller: controller.id,
        kind: KIND.browserProcessExited,
        reason,
        exitCode,
      });
    }
    // Every object of this environment is dead now: the DLL learns it from the closed connection.
    this.socket.end();
    this.end();
  }

  /** Ends everything of this environment: its connection, Chromium and its folder. */
  end() {
    if (this.ended) return this.endedPromise;
    this.ended = true;
    this.endedPromise = (async () => {
      for (const controller of this.controllers.values()) {
        controller.closed = true;
        controller.stopWatchdog();
      }
      if (!this.socket.destroyed) this.socket.end();
      setTimeout(() => this.socket.destroy(), 1000).unref();
      if (this.browser) await Promise.race([this.browser.close().catch(ignore), delay(2000)]);
      if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
        try {
          process.kill(-this.child.pid, "SIGKILL");
        } catch {
          this.child.kill("SIGKILL");
        }
      }
      if (this.exited) await Promise.race([this.exited, delay(5000)]);
      // The renderers and helpers of the group, should any still linger.
      if (this.child) {
        try {
          process.kill(-this.child.pid, "SIGKILL");
        } catch {}
      }
      if (this.folder) rmSync(this.folder, { recursive: true, force: true, maxRetries: 3 });
      this.engine.environments.delete(this);
    })();
    return this.endedPromise;
  }

  describe() {
    return {
      userDataFolder: this.hello?.userDataFolder ?? null,
      browserArguments: this.hello?.browserArguments ?? "",
      devtools: this.devtools,
      chromiumPid: this.child?.pid ?? null,
      folder: this.folder,
      ended: this.ended,
      controllers: [...this.controllers.values()].map((controller) => controller.describe()),
    };
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

class Engine {
  constructor(options) {
    this.options = options;
    this.environments = new Set();
    this.history = []; // every environment ever (state() shows the ended ones too)
    this.faults = [];
    this.waiters = [];
    this.counter = 0;
    this.server = createServer((socket) => {
      const environment = new Environment(this, socket);
      this.environments.add(environment);
      this.history.push(environment);
    });
  }

  log(text) {
    if (this.options.log) this.options.log(text);
  }

  async listen() {
    await new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.options.port, "127.0.0.1", resolve);
    });
    this.address = `127.0.0.1:${this.server.address().port}`;
  }

  raised(event, environment) {
    this.log(`→ ${JSON.stringify(event).slice(0, 300)}`);
    for (const waiter of [...this.waiters]) {
      if (waiter.predicate(event, environment)) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        clearTimeout(waiter.timer);
        waiter.resolve(event);
      }
    }
  }

  takeFault(step, when) {
    const fault = this.faults.find(
      (candidate) => candidate.step === step && candidate.when === when,
    );
    if (!fault) return null;
    if (--fault.times <= 0) this.faults.splice(this.faults.indexOf(fault), 1);
    return fault;
  }

  takeAllFaults(step, when) {
    const hrs = [];
    for (let fault; (fault = this.takeFault(step, when));) hrs.push(fault.hr);
    return hrs;
  }

  /**
   * The next `times` creations of an environment or a controller fail: "now" in the call itself
   * (for controllers: those of the next environment, announced in its hello), "completion" in
   * the completion handler.
   */
  failNext({ step, when = "now", times = 1, hr = E_FAIL }) {
    if (step !== "environment" && step !== "controller") throw new Error(`unknown step ${step}`);
    if (when !== "now" && when !== "completion") throw new Error(`unknown moment ${when}`);
    this.faults.push({ step, when, times, hr });
  }

  /** The newest live controller (optionally the given id), or null. */
  liveController(id) {
    const all = [...this.environments].flatMap((environment) => [
      ...environment.controllers.values(),
    ]);
    const live = all.filter(
      (controller) =>
        !controller.closed && controller.session && (id === undefined || controller.id === id),
    );
    return live.at(-1) ?? null;
  }

  currentPage() {
    const controller = this.liveController();
    return controller && !controller.crashed ? controller.page : null;
  }

  async crashRenderer({ controller: id } = {}) {
    const controller = this.liveController(id);
    if (!controller) throw new Error("no live controller");
    controller.session.send("Page.crash").catch(ignore);
  }

  async hangRenderer({ controller: id } = {}) {
    const controller = this.liveController(id);
    if (!controller) throw new Error("no live controller");
    controller.session.send("Runtime.evaluate", { expression: "for (;;) {}" }).catch(ignore);
  }

  async killBrowser() {
    const environment = [...this.environments]
      .filter((candidate) => candidate.child && !candidate.ended)
      .at(-1);
    if (!environment) throw new Error("no running browser");
    environment.child.kill("SIGKILL");
    await environment.exited;
  }

  state() {
    return this.history.map((environment) => environment.describe());
  }

  /** Resolves with the first event raised from now on that matches. */
  waitFor(predicate, { timeoutMs = 30000 } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = { predicate, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no matching event within ${timeoutMs} ms: ${predicate}`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  async close() {
    await new Promise((resolve) => this.server.close(resolve));
    await Promise.all([...this.environments].map((environment) => environment.end()));
  }
}

/**
 * Starts an engine on a free loopback port. `extraArguments` are added to every Chromium it
 * launches (after the hello's own browser arguments).
 */
export async function startEngine({
  extraArguments = [],
  chromiumPath = "/usr/bin/chromium",
  port = 0,
  unresponsiveAfterMs = 3000,
  unresponsiveRepeatMs = 5000,
  log = process.env.QUORVIA_STANDIN_DEBUG
    ? (text) => console.error(`[standin] ${text}`)
    : undefined,
} = {}) {
  const engine = new Engine({
    extraArguments,
    chromiumPath,
    port,
    unresponsiveAfterMs,
    unresponsiveRepeatMs,
    log,
  });
  await engine.listen();
  return engine;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const engine = await startEngine({ extraArguments: process.argv.slice(2) });
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await engine.close();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  // Whoever reads the address may end the engine at once: the handlers are in place first.
  console.log(`QUORVIA_WEBVIEW2_STANDIN_ENGINE=${engine.address}`);
}
