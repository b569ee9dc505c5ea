import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { startScene } from "./browser-harness.mjs";

let scene;
afterEach(async () => {
  await scene?.stop();
  scene = undefined;
});

const text = (tab, id) => tab.locator(`#${id}`).textContent();
const shown = (tab, id) => tab.locator(`#${id}`).isVisible();

async function storedToken(bridge) {
  return (await bridge.ask("leer_secreto", { key: "sesion-dsp-token" })).ok;
}

test("a fresh device shows a code and its countdown, gets linked, loads and plays", async () => {
  scene = await startScene({ backendOptions: { autoLink: true } });
  const tab = await scene.open();

  await tab.locator("#codigo").filter({ hasText: /\S/ }).waitFor();
  const code = await text(tab, "codigo");
  assert.equal(code, scene.backend.codes()[0].codigo);
  assert.match(await text(tab, "expiracion-codigo"), /^El código se renueva en (09:5\d|10:00)$/);

  // The first poll, 5 s after the code, finds it linked.
  await tab.clock.runFor(5000);
  await tab.locator("#pantalla-reproductor").waitFor();
  assert.equal(await shown(tab, "pantalla-emparejamiento"), false);
  const device = scene.backend.devices()[0];
  await scene.backend.waitForLog({ method: "GET", path: "/devices/me/content" });
  await scene.backend.waitForLog({ server: "media", method: "GET" }, { timeoutMs: 20000 });
  // The demo's first item is an image: once downloaded it is on screen.
  await tab.locator("#imagen").waitFor({ timeout: 20000 });
  const first = scene.backend.contentFor(device.dspUuid).items[0].mulUuid;
  assert.equal(
    await tab.locator("#imagen").getAttribute("src"),
    `${scene.mediaOrigin}/${first}?type=image%2Fjpeg`,
  );
  assert.equal(atob(await storedToken(scene.bridge)), device.dspToken);
});

test("the loading message shows while the content is fetched", async () => {
  scene = await startScene();
  const device = scene.backend.createDevice({ nombre: "lenta", dspToken: "tok-lento" });
  await scene.bridge.ask("guardar_secreto", {
    key: "sesion-dsp-token",
    dataBase64: btoa("tok-lento"),
  });
  scene.backend.addFault({ path: "/devices/me/content", method: "GET", delayMs: 1500 });
  const tab = await scene.open();
  await tab.locator("#mensaje-reproductor", { hasText: "Cargando contenido…" }).waitFor();
  assert.equal(await shown(tab, "spinner-carga"), true);
  assert.equal(await text(tab, "codigo"), "");
  assert.ok(device.dspUuid);
});

test("a stored token resumes without a code", async () => {
  scene = await startScene();
  scene.backend.createDevice({ nombre: "guardada", dspToken: "tok-guardado" });
  await scene.bridge.ask("guardar_secreto", {
    key: "sesion-dsp-token",
    dataBase64: btoa("tok-guardado"),
  });
  const tab = await scene.open();
  await tab.locator("#pantalla-reproductor").waitFor();
  const fetched = await scene.backend.waitForLog({ method: "GET", path: "/devices/me/content" });
  assert.equal(fetched.headers.authorization, "Bearer tok-guardado");
  assert.equal(scene.backend.log({ method: "POST", path: "/registro/codigo" }).length, 0);
  assert.equal(await text(tab, "codigo"), "");
});

test("a refused token returns to pairing with a new code and clears the stored token", async () => {
  scene = await startScene();
  await scene.bridge.ask("guardar_secreto", {
    key: "sesion-dsp-token",
    dataBase64: btoa("tok-revocado"),
  });
  const tab = await scene.open();
  await tab.locator("#codigo").filter({ hasText: /\S/ }).waitFor();
  assert.equal(await shown(tab, "pantalla-reproductor"), false);
  assert.equal(scene.backend.log({ method: "POST", path: "/registro/codigo" }).length, 1);
  await tab.waitForFunction(
    async () =>
      (await window.__QUORVIA_IPC__.invoke("leer_secreto", { key: "sesion-dsp-token" })) === "",
  );
});

test("an expired code is replaced by a new one", async () => {
  scene = await startScene({ backendOptions: { codeTtlMs: 60_000 } });
  const tab = await scene.open();
  await tab.locator("#codigo").filter({ hasText: /\S/ }).waitFor();
  const first = await text(tab, "codigo");
  await tab.clock.runFor(61_000);
  await tab.waitForFunction((old) => {
    const now = document.getElementById("codigo").textContent;
    return now !== "" && now !== old;
  }, first);
  assert.equal(scene.backend.log({ method: "POST", path: "/registro/codigo" }).length, 2);
});

test("a failed code request shows the start-up error, and a later code replaces it", async () => {
  scene = await startScene();
  const fault = scene.backend.addFault({
    path: "/registro/codigo",
    method: "POST",
    status: 500,
    times: 1,
  });
  const tab = await scene.open();
  await tab.locator("#error-arranque").waitFor();
  assert.equal(
    await text(tab, "error-arranque"),
    'Error: {"tipo":"servidor","mensaje":"Error de servidor.","status":500}',
  );
  assert.ok(fault);
  // The request is made again after 5 s at most, and the arriving code replaces the error.
  await tab.clock.runFor(5000);
  await tab.locator("#codigo").filter({ hasText: /\S/ }).waitFor();
  assert.equal(await shown(tab, "error-arranque"), false);
});
