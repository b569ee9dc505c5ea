// The engine of the stand-in WebView2 runtime (tests only; see README.md beside this file): a
// loopback TCP server speaking the wire of README.md. One connection is one environment, which
// owns one headless Chromium; one controller is one page of it. Pages are driven with
// Playwright over CDP; what Playwright does not offer (exact responses to filtered requests,
// the web-message binding, navigation and crash events) goes through CDP sessions of our own.
import { createServer } from "node:net";
import { pathToFileURL } from "node:url";

import { Environment } from "./environment.mjs";
import { E_FAIL } from "./webview2-values.mjs";

const ignore = () => {};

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
