// One environment of the stand-in: one connection of the DLL, one headless Chromium.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { STATUS_CODES } from "node:http";
import { createServer } from "node:net";
import { mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium } from "playwright-core";

import { waitFor } from "../../host/harness.mjs";

import { Controller } from "./controller.mjs";
import { DELIVER } from "./page-shim.mjs";
import {
  CONTEXT_ALL,
  CONTEXT_OTHER,
  CRASH_REASON,
  E_FAIL,
  KIND,
  REASON,
  RESOURCE_CONTEXT,
  SOURCE_DOCUMENT,
  SOURCE_SERVICE_WORKER,
  SOURCE_SHARED_WORKER,
} from "./webview2-values.mjs";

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
function splitArguments(line) {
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

/**
 * Chromium keeps only the last --enable-features and the last --disable-features: each becomes
 * one switch listing the features of all.
 */
function mergeFeatureLists(args) {
  const lists = { "--enable-features": [], "--disable-features": [] };
  const rest = args.filter((arg) => {
    const [name, value] = arg.split(/=(.*)/s);
    if (!(name in lists)) return true;
    lists[name].push(...value.split(",").filter(Boolean));
    return false;
  });
  for (const [name, features] of Object.entries(lists)) {
    if (features.length > 0) rest.push(`${name}=${[...new Set(features)].join(",")}`);
  }
  return rest;
}

function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

const ignore = () => {};

// Fetch.fulfillRequest carries a body in one DevTools message, which takes Chromium time that
// grows with the square of its size (20 MB took most of a minute here). Responses of these
// kinds go on instead to an address of the engine's own (Fetch.continueRequest with a new URL),
// which answers with the host's response; Chromium keeps the request's own address for the page.
// Not documents, workers, scripts or style sheets: their origin, policy or base address would
// become the engine's.
const DETOURED = new Set(["Media", "Image", "XHR", "Fetch"]);

// Chromium runs in a process group of its own, which outlives this process unless ended: should
// this process end before the engine closed (a test that threw, process.exit), they end too.
const running = new Map(); // Chromium's pid -> its profile folder
process.on("exit", () => {
  for (const [pid, folder] of running) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {}
    rmSync(folder, { recursive: true, force: true });
  }
});

export class Environment {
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
    // Responses of the host, each waiting at an address of the detour server until Chromium
    // comes for it (see responseEnded).
    this.detours = new Map(); // path -> {head, body}
    this.detourServer = null;
    this.detourOrigin = null;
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
    await this.openDetour();
    const { options } = this.engine;
    this.folder = mkdtempSync(join(tmpdir(), "quorvia-standin-chromium-"));
    const args = mergeFeatureLists([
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
      // WebView2 turns Chromium's Local Network Access checks off (a kill switch of its own):
      // a page its host serves may reach loopback and private addresses without a prompt.
      "--disable-features=LocalNetworkAccessChecks",
      ...(hello.language ? [`--lang=${hello.language}`] : []),
      ...splitArguments(hello.browserArguments),
      ...options.extraArguments,
    ]);
    // A process group of its own: everything Chromium starts ends with it.
    const child = spawn(options.chromiumPath, args, {
      detached: true,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.child = child;
    running.set(child.pid, this.folder);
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
        return this.responseStarted(op);
      case "respond_body":
        return this.responseBody(op);
      case "respond_end":
        return this.responseEnded(op);
      case "continue":
        return this.continueRequest(op);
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

  async requestPaused(event) {
    const { requestId, request, frameId, resourceType } = event;
    const resume = () =>
      this.browserSession?.send("Fetch.continueRequest", { requestId }).catch(ignore);
    if (request.url.startsWith(`${this.detourOrigin}/`)) return resume();
    let where = this.locate(frameId);
    if (!where) {
      // A frame's first request can come before its frame was announced on the page's session:
      // the pages' frame trees know it by now.
      await Promise.all(
        [...this.controllers.values()].map((controller) => controller.learnFrames()),
      );
      where = this.locate(frameId);
    }
    if (!where) return resume();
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
    this.pendingRequests.set(id, { controller: chosen.id, requestId, resourceType });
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

  continueRequest(op) {
    const pending = this.pendingRequests.get(op.request);
    if (!pending || pending.head) return;
    this.pendingRequests.delete(op.request);
    this.browserSession
      .send("Fetch.continueRequest", { requestId: pending.requestId })
      .catch(ignore);
  }

  // A response comes as its head, its content in the pieces the DLL read, and its end.
  responseStarted(op) {
    const pending = this.pendingRequests.get(op.request);
    if (!pending || pending.head) return;
    pending.head = op;
    pending.pieces = [];
  }

  responseBody(op) {
    this.pendingRequests
      .get(op.request)
      ?.pieces?.push(Buffer.from(String(op.data ?? ""), "base64"));
  }

  // The response goes to Chromium once the DLL has read all of its content, as WebView2 reads
  // a response's whole stream before the page gets any of it: exactly what the host set, its
  // status, reason, headers and content, nothing added.
  responseEnded(op) {
    const pending = this.pendingRequests.get(op.request);
    if (!pending?.head) return;
    this.pendingRequests.delete(op.request);
    const { requestId, head, pieces, resourceType } = pending;
    if (op.hr !== 0) {
      // The content could not be read: the request fails as a broken connection would.
      this.log(`respond ${op.request}: the content stream failed (${op.hr})`);
      this.browserSession
        .send("Fetch.failRequest", { requestId, errorReason: "Failed" })
        .catch(ignore);
      return;
    }
    const body = Buffer.concat(pieces);
    const failed = (error) => this.log(`respond ${op.request}: ${error.message}`);
    if (DETOURED.has(resourceType)) {
      const path = `/response/${randomUUID()}`;
      this.detours.set(path, { head, body });
      // A request Chromium gave up never comes for its answer: dropped then, else at close.
      this.browserSession
        .send("Fetch.continueRequest", { requestId, url: this.detourOrigin + path })
        .catch((error) => {
          this.detours.delete(path);
          failed(error);
        });
      return;
    }
    this.browserSession
      .send("Fetch.fulfillRequest", {
        requestId,
        responseCode: head.status,
        ...(head.reason ? { responsePhrase: String(head.reason) } : {}),
        responseHeaders: (head.headers ?? []).map(([name, value]) => ({
          name: String(name),
          value: String(value),
        })),
        body: body.toString("base64"),
      })
      .catch(failed);
  }

  async openDetour() {
    this.detourServer = createServer((socket) => this.serveDetour(socket));
    await new Promise((resolve, reject) => {
      this.detourServer.once("error", reject);
      this.detourServer.listen(0, "127.0.0.1", resolve);
    });
    this.detourOrigin = `http://127.0.0.1:${this.detourServer.address().port}`;
  }

  // One response a connection, exactly what the host set: its status, reason, headers and
  // content, and nothing added but the connection's end (which Chromium keeps from the page).
  serveDetour(socket) {
    socket.on("error", ignore);
    let received = Buffer.alloc(0);
    const take = (chunk) => {
      received = Buffer.concat([received, chunk]);
      const end = received.indexOf("\r\n\r\n");
      if (end < 0) {
        if (received.length > 65536) socket.destroy();
        return;
      }
      // What comes after the request's head (a body of its own) is read and dropped.
      socket.off("data", take).on("data", ignore);
      const [method, path] = received.subarray(0, end).toString("latin1").split(" ");
      const response = this.detours.get(path);
      this.detours.delete(path);
      if (!response) return socket.destroy();
      const { head, body } = response;
      const oneLine = (text) => String(text).replace(/[\r\n]/g, " ");
      const status = Number(head.status);
      const lines = [
        `HTTP/1.1 ${status} ${oneLine(head.reason || STATUS_CODES[status] || "")}`,
        ...(head.headers ?? []).map(([name, value]) => `${oneLine(name)}: ${oneLine(value)}`),
        "Connection: close",
        "",
        "",
      ];
      socket.write(Buffer.from(lines.join("\r\n"), "latin1"));
      socket.end(method === "HEAD" ? undefined : body);
    };
    socket.on("data", take);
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
      // The renderers and helpers of the group, should any still linger; they may still be
      // writing into the profile until they have ended.
      if (this.child) {
        try {
          process.kill(-this.child.pid, "SIGKILL");
        } catch {}
        await waitFor(
          "Chromium's processes to end",
          () => processGroupMembers(this.child.pid).length === 0,
          { timeoutMs: 10000 },
        ).catch((error) => this.log(error.message));
      }
      this.detourServer?.close();
      this.detours.clear();
      if (this.folder) rmSync(this.folder, { recursive: true, force: true });
      if (this.child) running.delete(this.child.pid);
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

// The live processes of a process group (ended ones not yet reaped do not count).
function processGroupMembers(group) {
  const members = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (state !== "Z" && Number(pgrp) === group) members.push(Number(name));
  }
  return members;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}
