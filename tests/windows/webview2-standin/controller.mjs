// One controller of the stand-in: one page of the environment's Chromium, with the CDP session
// of our own that carries its binding, its navigation events and its watchdog.
import { PAGE_SHIM, BINDING } from "./page-shim.mjs";
import { CRASH_REASON, KIND, REASON, WEB_ERROR, webErrorStatus } from "./webview2-values.mjs";

const ignore = () => {};

export class Controller {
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
    const navigation = (event) =>
      this.navigation && event.requestId === this.navigation.loaderId ? this.navigation : {};
    const handlers = {
      "Page.frameAttached": (e) => this.frames.add(e.frameId),
      "Page.frameDetached": (e) => e.reason !== "swap" && this.frames.delete(e.frameId),
      "Runtime.executionContextCreated": (e) =>
        this.contexts.set(e.context.id, e.context.auxData ?? {}),
      "Runtime.executionContextDestroyed": (e) => this.contexts.delete(e.executionContextId),
      "Runtime.executionContextsCleared": () => this.contexts.clear(),
      "Runtime.bindingCalled": (e) => this.bindingCalled(e),
      "Page.frameStartedNavigating": (e) => this.navigationStarted(e),
      "Page.frameNavigated": (e) => this.committed(e.frame),
      "Page.navigatedWithinDocument": (e) => e.frameId === this.targetId && (this.url = e.url),
      "Page.frameStoppedLoading": (e) => e.frameId === this.targetId && this.finishNavigation(),
      "Network.responseReceived": (e) => (navigation(e).status = e.response.status),
      "Network.loadingFailed": (e) => (navigation(e).error = e.errorText),
    };
    for (const [name, handler] of Object.entries(handlers)) {
      // A page the controller left (after a crash) is not heard any more.
      session.on(name, (event) => this.session === session && handler(event));
    }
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

  /** Adds every frame of the page's renderer, as its frame tree has them now. */
  async learnFrames() {
    if (this.closed || this.crashed || !this.session) return;
    // A hung renderer never answers: its frames stay as they were.
    const { frameTree } = await Promise.race([
      this.session.send("Page.getFrameTree"),
      new Promise((resolve) => setTimeout(resolve, 2000).unref()),
    ])
      .then((answer) => answer ?? {})
      .catch(() => ({}));
    const visit = (node) => {
      if (!node) return;
      this.frames.add(node.frame.id);
      for (const child of node.childFrames ?? []) visit(child);
    };
    visit(frameTree);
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
