import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  PUSH_OR_POLL_MS,
  startDisplay,
  startPlayer,
  storeDir,
  storeToken,
  waitFor,
} from "./harness.mjs";

// The program is built against the dev backend's default ports.
let backend, display, home;

before(async () => {
  backend = await startDevBackend({ ...backendPorts, demo: true });
  display = await startDisplay();
  home = makeHome();
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
});

async function run(body) {
  const app = await startPlayer(display, home);
  const driver = await attachDriver(app.inspectorPort);
  try {
    return await body(driver);
  } finally {
    await driver.stop();
    app.player.kill();
    await app.player.exited;
  }
}

const pageState = (driver) =>
  driver.execute(`done({
    code: document.getElementById("codigo").textContent,
    countdown: document.getElementById("expiracion-codigo").textContent,
    pairing: !document.getElementById("pantalla-emparejamiento").hidden,
    player: !document.getElementById("pantalla-reproductor").hidden,
    error: document.getElementById("error-arranque").textContent,
  })`);

test("a fresh device pairs, plays the demo, and after a restart resumes without a code", async () => {
  const tokenFile = join(storeDir(home.env), "sesion-dsp-token");

  const token = await run(async (driver) => {
    const shown = await waitFor("a pairing code", async () => {
      const state = await pageState(driver);
      return state.code ? state : null;
    });
    assert.equal(shown.error, "");
    assert.match(shown.countdown, /^El código se renueva en \d\d:\d\d$/);

    const device = backend.linkCode(shown.code, { nombre: "Pantalla de prueba" });
    await waitFor("the player screen", async () => (await pageState(driver)).player);
    const fetched = await backend.waitForLog({ method: "GET", path: "/devices/me/content" });
    assert.equal(fetched.headers.authorization, `Bearer ${device.dspToken}`);
    // The first entry's media comes from its virtual-hosted address.
    const media = await backend.waitForLog(
      { server: "media", method: "GET" },
      { timeoutMs: 20000 },
    );
    assert.equal(media.host, `quorvia-produccion.localhost:${backendPorts.mediaPort}`);
    await waitFor("the token in the secret store", () => readFileSync(tokenFile).length > 0);
    return device.dspToken;
  });
  assert.ok(!readFileSync(tokenFile).includes(token), "the token is not stored in clear");

  backend.clearLog();
  await run(async (driver) => {
    await waitFor("the player screen", async () => (await pageState(driver)).player);
    const fetched = await backend.waitForLog({ method: "GET", path: "/devices/me/content" });
    assert.equal(fetched.headers.authorization, `Bearer ${token}`);
    assert.equal(
      backend.log({ method: "POST", path: "/registro/codigo" }).length,
      0,
      "no code was requested",
    );
    assert.equal((await pageState(driver)).code, "");
  });
});

test("a pushed change and a pushed command reach the running program", async () => {
  const device = backend.createDevice({ nombre: "en vivo", dspToken: "tok-en-vivo" });
  backend.assignDemo(device.dspUuid, "playlist");
  // Stored with no player running: a running page rewrites its own token when its session starts.
  await storeToken(home, "tok-en-vivo");

  await run(async (driver) => {
    const visible = (selector) =>
      driver.execute(
        `const el = document.querySelector(${JSON.stringify(selector)}); done(!!el && !el.closest("[hidden]"))`,
      );
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    backend.assignDemo(device.dspUuid, "escenario");
    await waitFor("the pushed scene on screen", () => visible("#escenario .widget"), {
      timeoutMs: PUSH_OR_POLL_MS,
    });

    const comando = backend.queueCommand(device.dspUuid, "mensaje", {
      texto: "Aviso del operador",
    });
    await waitFor("the pushed message", () =>
      driver.execute(
        `done(document.getElementById("mensaje-reproductor").textContent === "Aviso del operador")`,
      ),
    );
    const ack = await backend.waitForLog({
      method: "POST",
      path: `/devices/me/commands/${comando.cmdUuid}/ack`,
    });
    assert.deepEqual(JSON.parse(ack.body), { exito: true });
  });
});
