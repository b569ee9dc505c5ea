import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  backendPorts,
  brightness,
  makeHome,
  screenshot,
  sleep,
  startDisplay,
  startDrivenPlayer,
  startPlayer,
  storeDir,
  waitFor,
  windowGeometry,
  windowName,
  x,
} from "./harness.mjs";

describe("the player window without a window manager", () => {
  let backend, display, home, app, driver;

  before(async () => {
    // The program is built against the dev backend's default ports.
    backend = await startDevBackend({ ...backendPorts, demoMedia: false });
    display = await startDisplay();
    home = makeHome();
    ({ app, driver } = await startDrivenPlayer(display, home));
  });

  after(async () => {
    await driver?.stop();
    app?.player.kill();
    await display?.stop();
    await backend?.stop();
    await home?.remove();
  });

  test("opens an 800 by 600 window titled Quorvia showing the pairing screen and a code", async () => {
    assert.equal(await windowName(display, app.windowId), "Quorvia");
    const geometry = await windowGeometry(display, app.windowId);
    assert.deepEqual([geometry.width, geometry.height], [800, 600]);

    await waitFor("a pairing code", () =>
      driver.execute(`done(document.getElementById("codigo").textContent !== "")`),
    );
    const page = await driver.execute(`
      const visible = (el) => !el.closest("[hidden]") && getComputedStyle(el).display !== "none";
      const heading = document.querySelector("#pantalla-emparejamiento h1");
      const box = heading.getBoundingClientRect();
      done({
        origin: location.origin,
        heading: heading.textContent,
        headingBox: { x: box.x, y: box.y, width: box.width, height: box.height },
        steps: [...document.querySelectorAll(".pasos li")].map((li) => li.textContent),
        waiting: document.getElementById("espera-emparejamiento").textContent,
        code: document.getElementById("codigo").textContent,
        visibleIds: [...document.querySelectorAll("[id]")].filter(visible).map((el) => el.id),
      });`);
    assert.equal(page.origin, "quorvia://localhost");
    assert.equal(page.heading, "Vincula esta pantalla");
    assert.equal(page.steps.length, 3);
    assert.match(page.steps[0], /^1\. Entra a .+ desde tu celular o computadora$/);
    assert.equal(page.waiting, "Esperando vinculación…");
    assert.equal(page.code, backend.codes()[0].codigo);
    assert.deepEqual(page.visibleIds.sort(), [
      "codigo",
      "espera-emparejamiento",
      "expiracion-codigo",
      "pantalla-emparejamiento",
    ]);

    // What a person sees: white heading text on black, and nothing painted below the steps.
    const shot = await screenshot(display, join(home.root, "pairing.png"));
    const heading = await brightness(shot, {
      ...page.headingBox,
      x: geometry.x + page.headingBox.x,
      y: geometry.y + page.headingBox.y,
    });
    assert.ok(heading.max > 0.9, `heading has white text (max ${heading.max})`);
    assert.ok(heading.mean < 0.6, `heading sits on black (mean ${heading.mean})`);
    const bottom = await brightness(shot, {
      x: geometry.x,
      y: geometry.y + 560,
      width: 800,
      height: 40,
    });
    assert.equal(bottom.max, 0, "the rest of the window is black");
  });

  test("answers the page's commands and rejects unknown names with the exact text", async () => {
    const answers = await driver.execute(`
      const ipc = window.__QUORVIA_IPC__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      done({
        update: await settle(ipc.invoke("check_for_update", {})),
        unknown: await settle(ipc.invoke("Check_For_Update", {})),
        badArgs: await settle(ipc.invoke("set_display_power", { on: "true" })),
        saved: await settle(ipc.invoke("save_to_disk", { key: "prueba", dataBase64: "aG9sYQ==" })),
        loaded: await settle(ipc.invoke("load_from_disk", { key: "prueba" })),
        secret: await settle(ipc.invoke("guardar_secreto", { key: "sesion-dsp-token", dataBase64: "c2VjcmV0bw==" })),
        readBack: await settle(ipc.invoke("leer_secreto", { key: "sesion-dsp-token" })),
      });`);
    assert.deepEqual(answers, {
      update: { ok: null },
      unknown: { err: "Command Check_For_Update not found" },
      badArgs: {
        err: 'invalid args `on` for command `set_display_power`: invalid type: string "true", expected a boolean',
      },
      saved: { ok: null },
      loaded: { ok: "aG9sYQ==" },
      secret: { ok: null },
      readBack: { ok: "c2VjcmV0bw==" },
    });
    const store = storeDir(home.env);
    assert.equal(readFileSync(join(store, "prueba"), "utf8"), "hola");
    assert.ok(
      !readFileSync(join(store, "sesion-dsp-token")).includes("secreto"),
      "the token is not in clear",
    );
  });

  test("serves the document for unknown paths and enforces the content security policy", async () => {
    const result = await driver.execute(`
      const fallback = await (await fetch("/assets/nothing-here.js")).text();
      const violations = [];
      const reported = new Promise((resolve) =>
        document.addEventListener("securitypolicyviolation", (e) => {
          violations.push(e.violatedDirective);
          resolve();
        }),
      );
      // Loopback, but not the configured backend: the policy must stop it before any request.
      const refused = await fetch("http://127.0.0.2:9/").then(() => "sent", () => "refused");
      // The report is an event of its own, which may come after the refusal.
      await reported;
      done({ fallback: fallback.includes("Vincula esta pantalla"), refused, violations });`);
    assert.deepEqual(result, { fallback: true, refused: "refused", violations: ["connect-src"] });
  });

  test("refuses bridge messages that do not come from the injected script", async () => {
    const result = await driver.execute(`
      done(await window.webkit.messageHandlers.quorviaIpc
        .postMessage({ kind: "invoke", name: "check_for_update", args: {}, token: "guess" })
        .then((ok) => ({ ok }), (e) => ({ err: e.message })));`);
    assert.deepEqual(result, { err: "the command bridge serves only the player's page" });
  });

  test("opens _blank links in the system's handler and stays on the page", async () => {
    await driver.execute(`
      const link = document.createElement("a");
      link.href = "https://example.test/ayuda";
      link.target = "_blank";
      link.textContent = "ayuda";
      link.style = "position:fixed;left:0;top:0;width:200px;height:100px;background:#fff;z-index:5000";
      document.body.append(link);
      done(true);`);
    const geometry = await windowGeometry(display, app.windowId);
    await x(display, "mousemove", String(geometry.x + 50), String(geometry.y + 50));
    await x(display, "click", "1");
    await waitFor("the system's handler", () => existsSync(home.opened));
    assert.equal(readFileSync(home.opened, "utf8").trim(), "https://example.test/ayuda");
    assert.equal(await driver.execute(`done(location.href)`), "quorvia://localhost/index.html");
  });

  test("enter_kiosk covers the monitor where no window manager does full screen", async () => {
    for (let call = 0; call < 2; call += 1) {
      const answer = await driver.execute(
        `done(await window.__QUORVIA_IPC__.invoke("enter_kiosk", {}).then((ok) => ({ ok }), (err) => ({ err })))`,
      );
      assert.deepEqual(answer, { ok: null });
      await waitFor("the window to cover the monitor", async () => {
        const g = await windowGeometry(display, app.windowId);
        return g.x === 0 && g.y === 0 && g.width === 1280 && g.height === 720;
      });
    }
  });
});

describe("the player window at start-up", () => {
  test("is black from its first frame, before the page paints", async () => {
    const display = await startDisplay();
    const home = makeHome();
    try {
      const app = await startPlayer(display, home);
      // The strip below the pairing steps never holds text: any light there is a white flash.
      for (let frame = 0; frame < 8; frame += 1) {
        const geometry = await windowGeometry(display, app.windowId);
        const shot = await screenshot(display, join(home.root, `frame-${frame}.png`));
        const strip = await brightness(shot, {
          x: geometry.x,
          y: geometry.y + 560,
          width: 800,
          height: 40,
        });
        assert.equal(strip.max, 0, `frame ${frame} is black`);
      }
      app.player.kill();
    } finally {
      await display.stop();
      await home.remove();
    }
  });
});

describe("the player window under a window manager", () => {
  let display, home, app, driver;

  before(async () => {
    display = await startDisplay({ windowManager: true });
    home = makeHome();
    ({ app, driver } = await startDrivenPlayer(display, home));
  });

  after(async () => {
    await driver?.stop();
    app?.player.kill();
    await display?.stop();
    await home?.remove();
  });

  test("starts decorated, goes borderless full screen, and ends with status 0 when closed", async () => {
    const framed = await windowGeometry(display, app.windowId);
    assert.deepEqual([framed.width, framed.height], [800, 600]);
    assert.ok(framed.y > 0, "the window manager's frame sits above the page");

    const answer = await driver.execute(
      `done(await window.__QUORVIA_IPC__.invoke("enter_kiosk", {}).then((ok) => ({ ok }), (err) => ({ err })))`,
    );
    assert.deepEqual(answer, { ok: null });
    await waitFor("full screen", async () => {
      const g = await windowGeometry(display, app.windowId);
      return g.x === 0 && g.y === 0 && g.width === 1280 && g.height === 720;
    });

    await driver.stop();
    driver = undefined;
    await x(display, "windowactivate", "--sync", app.windowId);
    await x(display, "key", "--clearmodifiers", "alt+F4");
    const exit = await Promise.race([app.player.exited, sleep(10000).then(() => "still running")]);
    assert.deepEqual(exit, { code: 0, signal: null }, app.player.output());
  });
});
