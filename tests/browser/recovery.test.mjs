// The page loaded again the way the host loads it after ending a hung page, and after the
// engine's memory warning, in Chromium against the dev backend. The page's clock stands still
// from its first script: each item ends exactly when the test moves time past it.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";

import { emitHostEvent, startScene } from "./browser-harness.mjs";
import { sleep, waitFor } from "../host/harness.mjs";

const BUCKET = "quorvia-produccion";
const ITEM_MS = 10_000;

let scene, tab;
/** Every line the pages of the current tab wrote to the console. */
let consoleLines = [];
/** Every address the tab loaded a document from after it opened. */
let loaded = [];

before(async () => {
  scene = await startScene();
  for (const name of ["A", "B", "C"]) {
    scene.backend.putObject(BUCKET, `recuperacion/${name}.html`, {
      body: `<!doctype html><body style="background:#fff">${name}</body>`,
      contentType: "text/html",
    });
  }
});

after(async () => {
  await tab?.context().close();
  await scene?.stop();
});

/** A playlist of three HTML items A, B and C; media ids of their own for every playlist. */
function playlist() {
  const items = ["A", "B", "C"].map((name, orden) => ({
    mulUuid: randomUUID(),
    bucket: BUCKET,
    path: "recuperacion",
    key: `${name}.html`,
    nombre: name,
    tipo: "html",
    duracionSeg: ITEM_MS / 1000,
    orden,
  }));
  return { tipo: "playlist", items };
}

/** A linked device with this playlist, its token stored, the page open with its clock still. */
async function present(assignment) {
  await tab?.context().close();
  const token = `tok-${randomUUID()}`;
  const device = scene.backend.createDevice({ nombre: "recuperación", dspToken: token });
  scene.backend.assign(device.dspUuid, assignment);
  await scene.bridge.ask("guardar_secreto", { key: "sesion-dsp-token", dataBase64: btoa(token) });
  consoleLines = [];
  loaded = [];
  tab = await scene.open({ paused: true });
  tab.on("console", (message) => consoleLines.push(message.text()));
  tab.on("framenavigated", (frame) => {
    if (frame === tab.mainFrame()) loaded.push(frame.url());
  });
  return device;
}

/** The name of the HTML item on screen, or what the player screen says instead. */
async function onScreen(assignment) {
  const { shown, src, message } = await tab.evaluate(() => {
    const frame = document.getElementById("html");
    return {
      shown: !frame.hidden,
      src: frame.getAttribute("src") ?? "",
      message: document.getElementById("mensaje-reproductor").textContent,
    };
  });
  if (!shown) return `mensaje ${message}`;
  return assignment.items.find((item) => src.includes(item.mulUuid))?.nombre ?? src;
}

async function expectScreen(assignment, name) {
  const deadline = Date.now() + 10_000;
  let now;
  while ((now = await onScreen(assignment)) !== name && Date.now() < deadline) await sleep(25);
  assert.equal(now, name);
}

/** The record the page keeps in the host's store. */
async function storedRecord() {
  const { ok } = await scene.bridge.ask("load_from_disk", { key: "screen-recovery" });
  return ok ? JSON.parse(Buffer.from(ok, "base64").toString()) : null;
}

test("after the host ended a hung page, the entry that was on screen is skipped until the content changes", async () => {
  const content = playlist();
  const device = await present(content);
  await expectScreen(content, "A");
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "B");
  await waitFor("B recorded as on screen", async () => {
    return (await storedRecord())?.onScreen?.position === 1;
  });

  // As the host loads the page once it has ended the hung web process.
  await tab.goto(`${scene.pageUrl}?recovered=hang`);
  await expectScreen(content, "C");
  assert.equal(tab.url(), scene.pageUrl, "the parameter is taken off the address");
  assert.ok(
    consoleLines.includes(
      "[debug] se salta «B» (entrada 2 de 3) hasta que cambie el contenido: colgó la página",
    ),
    consoleLines.join("\n"),
  );
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "A");
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "C");

  // The same items again, as a new version: a new queue, with B in it.
  const synced = scene.backend.assign(device.dspUuid, content).version;
  await waitFor("the page took the new version", async () =>
    scene.backend.device(device.dspUuid).syncs.some((sync) => sync.version === synced),
  );
  await expectScreen(content, "A");
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "B");
});

test("after the engine's memory warning the page reloads at the next entry boundary and resumes there", async () => {
  const content = playlist();
  const device = await present(content);
  await expectScreen(content, "A");

  await emitHostEvent(tab, "engine-memory-high", { usedMiB: 1300, ceilingMiB: 1024 });
  await tab.clock.runFor(ITEM_MS - 1);
  assert.deepEqual(loaded, [], "no reload before A has ended");
  await tab.clock.runFor(1);

  await waitFor("the reload for memory", async () =>
    loaded.includes(`${scene.pageUrl}?recovered=memory`),
  );
  await expectScreen(content, "B");
  assert.equal(tab.url(), scene.pageUrl);
  assert.ok(
    consoleLines.includes("[debug] página recargada por memoria: sigue en «B» (entrada 2 de 3)"),
    consoleLines.join("\n"),
  );
  // A's proof of play was kept before the page went, and reaches the backend.
  await waitFor("A's proof of play", async () =>
    scene.backend
      .device(device.dspUuid)
      .reproducciones.some((event) => event.mulUuid === content.items[0].mulUuid),
  );
  // The reloaded page is an ordinary one: it skips nothing.
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "C");
  await tab.clock.runFor(ITEM_MS);
  await expectScreen(content, "A");
});
