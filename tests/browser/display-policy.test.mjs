// The display settings of the backend's answers acting on the page in Chromium, with the host
// commands answered by the real bridge (or by fixed answers where the bridge's machine is not the
// one under test) and recorded.
import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { emitHostEvent, startScene, waitForPushReady } from "./browser-harness.mjs";
import { waitFor } from "../host/harness.mjs";

const FLAG = "horario-pantalla-apagada";
const AS_S3 = { es_modern_standby_only: false };

let scene;
afterEach(async () => {
  await scene?.stop();
  scene = undefined;
});

/**
 * A paired device playing the demo playlist; its first image is on screen, what it plays sent
 * over the realtime channel and no content check running (a push during a check waits for the
 * next poll).
 */
async function playingDevice(token, { hostAnswers = AS_S3, ...options } = {}) {
  scene = await startScene();
  const playing = await scene.playDemo(token, { hostAnswers, ...options });
  await waitForPushReady(scene.backend, playing.tab, playing.device.dspUuid);
  return playing;
}

const calls = (cmd) => scene.hostCalls.filter((call) => call.cmd === cmd).map((call) => call.args);
const contentFetches = () => scene.backend.log({ method: "GET", path: "/devices/me/content" });
/** Once the backend has answered a content check that came after the `before` first ones. */
const checkAnswered = (before) =>
  contentFetches()
    .slice(before)
    .some((fetch) => fetch.completo);
const heartbeats = () => scene.backend.log({ method: "POST", path: "/devices/me/heartbeat" });
const storedFlag = async () => (await scene.bridge.ask("load_from_disk", { key: FLAG })).ok;

/** Changes the device's settings and waits until the backend has answered the page's check. */
async function changeSettings(device, settings) {
  const before = contentFetches().length;
  scene.backend.updateSettings(device.dspUuid, settings);
  await waitFor("the page to fetch the new settings", () => checkAnswered(before));
}

test("a scheduled switch-off pauses the content and switches the display off once; switching on resumes with a heartbeat", async () => {
  const { tab, device } = await playingDevice("tok-apagado");
  const firstImage = await tab.locator("#imagen").getAttribute("src");

  await changeSettings(device, { apagado: true });
  await waitFor("the display switched off", () => calls("set_display_power").length === 1);
  assert.deepEqual(calls("set_display_power"), [{ on: false }]);
  await waitFor("the flag stored", async () => (await storedFlag()) === btoa("1"));
  assert.deepEqual(calls("prevent_sleep").at(-1), { on: false });

  // A second answer saying off changes nothing; the paused image outlives its 6 s.
  const fetches = contentFetches().length;
  scene.backend.pushSync(device.dspUuid);
  await waitFor("the second answer", () => checkAnswered(fetches));
  await tab.clock.runFor(20_000);
  assert.equal(await tab.locator("#imagen").getAttribute("src"), firstImage);
  assert.equal(calls("set_display_power").length, 1);

  const beats = heartbeats().length;
  await changeSettings(device, { apagado: false });
  await waitFor("the display switched on", () => calls("set_display_power").length === 2);
  assert.deepEqual(calls("set_display_power")[1], { on: true });
  await waitFor("the extra heartbeat", () => heartbeats().length > beats);
  await waitFor("the flag cleared", async () => (await storedFlag()) === btoa("0"));
  assert.deepEqual(calls("prevent_sleep").at(-1), { on: true });
  await tab.clock.runFor(7_000);
  await tab.locator("#video").waitFor();
});

test("a display woken during a scheduled switch-off is switched off again; other reports do nothing", async () => {
  const { tab, device } = await playingDevice("tok-despertar");
  await emitHostEvent(tab, "display-power-changed", true);
  await changeSettings(device, { apagado: true });
  await waitFor("the display switched off", () => calls("set_display_power").length === 1);

  await emitHostEvent(tab, "display-power-changed", false);
  await emitHostEvent(tab, "display-power-changed", true);
  await waitFor("the display switched off again", () => calls("set_display_power").length === 2);
  assert.deepEqual(calls("set_display_power"), [{ on: false }, { on: false }]);
});

test("on a modern-standby-only machine a black cover stands in for the display", async () => {
  const { tab, device } = await playingDevice("tok-standby", {
    hostAnswers: { es_modern_standby_only: true },
  });
  const cover = tab.locator("#overlay-apagado-simulado");
  await changeSettings(device, { apagado: true });
  await cover.waitFor({ state: "visible" });
  const box = await cover.boundingBox();
  assert.deepEqual(box, { x: 0, y: 0, width: 1280, height: 720 });
  assert.equal(await cover.evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(0, 0, 0)");
  await changeSettings(device, { apagado: false });
  await cover.waitFor({ state: "hidden" });
  assert.deepEqual(calls("set_display_power"), []);
  assert.equal(calls("es_modern_standby_only").length, 1);
});

test("after a restart inside a switch-off the screen stays lit and sleep requests go out as off", async () => {
  const { tab } = await playingDevice("tok-reinicio-apagado", {
    stored: { [FLAG]: "1" },
    settings: { apagado: true },
  });
  await waitFor("the player's sleep request", () => calls("prevent_sleep").length > 0);
  assert.ok(calls("prevent_sleep").every((args) => args.on === false));
  assert.deepEqual(calls("set_display_power"), []);
  // The next report of the display on switches it off.
  await emitHostEvent(tab, "display-power-changed", true);
  await waitFor("the display switched off", () => calls("set_display_power").length === 1);
  assert.deepEqual(calls("set_display_power"), [{ on: false }]);
});

test("brightness the monitor cannot take is dimmed in software; unreadable levels count as full", async () => {
  // The bridge has no window and so no monitor: every level falls back to software dimming.
  const { tab, device } = await playingDevice("tok-brillo");
  const layer = tab.locator("#overlay-brillo");
  const opacity = () => layer.evaluate((el) => el.style.opacity);
  await waitFor("the first level applied", async () => (await opacity()) === "0");
  assert.deepEqual(calls("set_brightness"), [{ nivel: 100 }]);

  await changeSettings(device, { brillo: 55.5 });
  await waitFor("dimmed to 55.5", async () => (await opacity()) === "0.445");

  // Answers the panel would refuse to produce, straight from the backend, to every fetch.
  for (const [brillo, expected] of [
    [-5, "1"],
    ["50", "0"],
  ]) {
    const fault = scene.backend.addFault({
      path: "/devices/me/content",
      method: "GET",
      status: 200,
      body: { data: { version: 900, tipo: "playlist", items: [], brillo } },
    });
    scene.backend.pushSync(device.dspUuid);
    await waitFor(
      `dimmed for ${JSON.stringify(brillo)}`,
      async () => (await opacity()) === expected,
    );
    scene.backend.removeFault(fault.id);
  }
  assert.deepEqual(
    calls("set_brightness").map((args) => args.nivel),
    [100, 55.5, -5, 100],
  );
  assert.equal(await layer.isVisible(), true);
});

test("the connection badge shows during an outage only when the last answer asked for it", async () => {
  const { tab, device } = await playingDevice("tok-badge", {
    settings: { mostrarBadgeConexion: false },
  });
  const badge = tab.locator("#badge-conexion");
  // A request still on its way when the clock jumps past the page's 30 s limit fails as a lost
  // connection: the clock moves a second at a time, each once the page has no request open.
  await tab.evaluate(() => {
    const fetch = window.fetch;
    window.testRequestsOpen = 0;
    window.fetch = async (...args) => {
      window.testRequestsOpen += 1;
      try {
        return await fetch(...args);
      } finally {
        window.testRequestsOpen -= 1;
      }
    };
  });
  const runQuietlyFor = async (ms) => {
    for (let ran = 0; ran < ms; ran += 1_000) {
      await waitFor("the page's requests to end", () =>
        tab.evaluate(() => window.testRequestsOpen === 0),
      );
      await tab.clock.runFor(1_000);
    }
  };
  // The realtime channel goes down with the backend, so every step runs the periodic content
  // check, and waits until the page has handled its outcome (its console says so).
  const checkUntilPageSays = async (text) => {
    const said = tab.waitForEvent("console", {
      predicate: (message) => message.text().startsWith(text),
      timeout: 20_000,
    });
    await runQuietlyFor(60_000);
    await said;
  };
  const answered = () => checkUntilPageSays("[debug] actualizarEstadoPantalla");
  const failed = () => checkUntilPageSays("[debug] fetchAssignedContent ERROR");
  // Looked at while the outage lasts: once it ends, the channel reconnects and its check clears
  // the badge.
  const failedDuringOutage = async (look) => {
    scene.backend.setOutage(true);
    await failed();
    await look();
    scene.backend.setOutage(false);
  };

  // Not asked for: an outage shows nothing.
  await failedDuringOutage(async () => assert.equal(await badge.isVisible(), false));

  scene.backend.updateSettings(device.dspUuid, { mostrarBadgeConexion: true });
  await answered();
  scene.backend.addFault({ path: "/devices/me/content", method: "GET", times: 1, status: 500 });
  await failed();
  assert.equal(await badge.isVisible(), false, "a server failure is not a lost connection");

  await failedDuringOutage(async () => {
    assert.equal(await badge.isVisible(), true);
    assert.equal(await badge.textContent(), "Sin conexión");
  });

  await answered();
  assert.equal(await badge.isVisible(), false);
});
