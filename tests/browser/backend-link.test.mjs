import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { sleep, waitFor } from "../host/harness.mjs";
import { startScene, waitForPushReady } from "./browser-harness.mjs";

let scene;
afterEach(async () => {
  await scene?.stop();
  scene = undefined;
});

/**
 * A paired device playing the demo playlist, what it plays already sent over the realtime channel
 * and no content check running (a push during a check waits for the next poll).
 */
async function playingDevice(token) {
  scene = await startScene();
  const { tab, device } = await scene.playDemo(token);
  await waitForPushReady(scene.backend, tab, device.dspUuid);
  return { tab, device };
}

const codeRequests = () => scene.backend.log({ method: "POST", path: "/registro/codigo" }).length;
/** The page's write of an empty token, its answer in `answered`. */
const tokenErasure = () =>
  scene.hostCalls.find(
    ({ cmd, args }) =>
      cmd === "guardar_secreto" && args.key === "sesion-dsp-token" && args.dataBase64 === "",
  );

test("a pushed sync puts the new content on screen without waiting for the periodic check", async () => {
  const { tab, device } = await playingDevice("tok-sync");
  scene.backend.assignDemo(device.dspUuid, "escenario");
  // No fake time passes: only the pushed "sync" can bring the scene.
  await tab.locator("#escenario .widget").first().waitFor({ timeout: 15000 });
  assert.equal(await tab.locator("#imagen").isVisible(), false);
});

test("a change pushed while the realtime side is down shows once the channel is back, before the periodic check", async () => {
  const { tab, device } = await playingDevice("tok-sync-perdido");
  const down = scene.backend.addFault({ path: "/socket.io/", method: "*", drop: true });
  scene.backend.dropRealtimeConnections();
  await waitFor("the socket to drop", () => scene.backend.socketCount(device.dspUuid) === 0);

  scene.backend.assignDemo(device.dspUuid, "escenario");
  // The push found no socket; the page's time stays short of the 60 s check.
  await sleep(2000);
  assert.equal(await tab.locator("#escenario .widget").count(), 0);

  scene.backend.removeFault(down.id);
  await tab.locator("#escenario .widget").first().waitFor({ timeout: 15000 });
});

test("a pushed message shows its text and is acknowledged once, even when the poll sees it", async () => {
  const { tab, device } = await playingDevice("tok-mensaje");
  const comando = scene.backend.queueCommand(device.dspUuid, "mensaje", {
    texto: "Hola desde el panel",
  });
  await tab.locator("#mensaje-reproductor", { hasText: "Hola desde el panel" }).waitFor();
  await tab.clock.runFor(60_000); // the next poll
  await scene.backend.waitForLog({ method: "GET", path: "/devices/me/commands", since: 0 });
  const acks = scene.backend.log({ method: "POST", pathPrefix: "/devices/me/commands/" });
  assert.equal(acks.length, 1, JSON.stringify(acks.map((a) => a.path)));
  assert.equal(acks[0].path, `/devices/me/commands/${comando.cmdUuid}/ack`);
  assert.deepEqual(JSON.parse(acks[0].body), { exito: true });
});

test("a restart command reloads the page, which resumes without pairing", async () => {
  const { tab, device } = await playingDevice("tok-reinicio");
  const reloaded = tab.waitForEvent("load");
  scene.backend.queueCommand(device.dspUuid, "reiniciar", {});
  await reloaded;
  await tab.locator("#pantalla-reproductor").waitFor();
  await tab.locator("#imagen").waitFor({ timeout: 20000 });
  assert.equal(codeRequests(), 0);
  assert.equal(await tab.locator("#codigo").textContent(), "");
});

test("unlinking from the panel unpairs the device once and shows a new code", async () => {
  const { tab, device } = await playingDevice("tok-desvincular");
  scene.backend.revoke(device.dspUuid);
  await tab.locator("#codigo").filter({ hasText: /\S/ }).waitFor();
  assert.equal(await tab.locator("#pantalla-reproductor").isVisible(), false);
  await tab.clock.runFor(10_000);
  assert.equal(codeRequests(), 1);
  // The token is erased after the pending proof of play, so the new code may show first.
  await waitFor("the token erased", () => tokenErasure() !== undefined);
  await tokenErasure().answered;
  assert.equal((await scene.bridge.ask("leer_secreto", { key: "sesion-dsp-token" })).ok, "");
});

test("proof of play reaches the backend with the item's id and duration", async () => {
  const { tab } = await playingDevice("tok-prueba");
  const { mulUuid } = scene.backend.contentFor(scene.backend.devices()[0].dspUuid).items[0];
  // Played from the host's store, the file loaded from there.
  const image = tab.locator("#imagen");
  assert.equal(
    await image.getAttribute("src"),
    `${scene.mediaOrigin}/${mulUuid}?type=image%2Fjpeg`,
  );
  await waitFor("the image loaded", () => image.evaluate((img) => img.naturalWidth > 0));
  await tab.clock.runFor(6_000); // the first image's duration
  const report = await scene.backend.waitForLog({
    method: "POST",
    path: "/devices/me/reproducciones",
  });
  const { eventos } = JSON.parse(report.body);
  assert.equal(eventos.length, 1);
  assert.equal(eventos[0].mulUuid, mulUuid);
  assert.equal(eventos[0].duracionSeg, 6);
  // From entering playback to the end timer: the image's 6 s and the few ms of rendering.
  const shownMs = Date.parse(eventos[0].fin) - Date.parse(eventos[0].inicio);
  assert.ok(shownMs >= 6000 && shownMs < 6500, `${shownMs} ms`);
});
