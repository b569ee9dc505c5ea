// The player's log on disk, as support reads it: the host's start line and the page's console
// lines, timestamped, in the user's state folder; never the device token; a flood kept within its
// bound while the player plays on; what was written before a kill -9 still there afterwards.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { BUCKET, pixelItem, putPixel } from "./content-fixtures.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  startDisplay,
  startPlayer,
  storeToken,
  waitFor,
} from "./harness.mjs";

const LINE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (host|page) (debug|log|info|warn|error) /;
const BOUND = 16 * 1024 * 1024;

let backend, display, home, device, token, logFolder;

before(async () => {
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  putPixel(backend, "medios");
  display = await startDisplay();
  home = makeHome();
  home.env.XDG_STATE_HOME = join(home.root, "state");
  logFolder = join(home.env.XDG_STATE_HOME, "com.quorvia.windows", "logs");
  token = `tok-${randomUUID()}`;
  device = backend.createDevice({ nombre: "registro", dspToken: token });
  await storeToken(home, token);
  // The second entry's file is not in the bucket: its download, ahead of its turn, answers 404.
  const missing = { ...pixelItem(1, "medios"), key: "no-existe.png", nombre: "falta" };
  backend.assign(device.dspUuid, { tipo: "playlist", items: [pixelItem(0, "medios"), missing] });
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
});

const logText = () => readFileSync(join(logFolder, "quorvia.log"), "utf8");
const logLines = () => (existsSync(join(logFolder, "quorvia.log")) ? logText().split("\n") : []);
const lineWith = (pattern) => () => logLines().find((line) => pattern.test(line));
// Every file of the folder, the rotated ones too.
const folderFiles = () => readdirSync(logFolder).map((name) => join(logFolder, name));
const shown = () => backend.device(device.dspUuid).reproducciones.length;

async function withPlayer(body) {
  const app = await startPlayer(display, home);
  const driver = await attachDriver(app.inspectorPort);
  try {
    return await body(app, driver);
  } finally {
    await driver.stop();
    app.player.kill("SIGKILL");
    await app.player.exited;
  }
}

test("the log holds the start, the failed download and the page's lines, never the token", async () => {
  let marker;
  await withPlayer(async (_app, driver) => {
    const start = await waitFor("the host's start line", lineWith(/ host info Quorvia \S+ starts/));
    const failure = await waitFor(
      "the page's failed download",
      lineWith(/ page \w+ .*Descarga falló: 404/),
      { timeoutMs: 30000 },
    ).catch((error) => {
      throw new Error(`${error.message}\n${logText()}`);
    });
    for (const line of [start, failure]) assert.match(line, LINE);
    const startedAt = Date.parse(start.slice(0, 24));
    assert.ok(Math.abs(startedAt - Date.now()) < 60_000, start);

    // The page holds the token now (it read it to start its session): it writes it, and the log
    // keeps the lines without it.
    await waitFor("proof of play of the image", () => shown() > 0, { timeoutMs: 30000 });
    await driver.execute(
      `console.log("cabecera", {Authorization: "Bearer " + ${JSON.stringify(token)}});
       console.error("token en claro " + ${JSON.stringify(token)} + "\\nsegunda línea");
       done(true);`,
    );
    const redacted = await waitFor("the page's lines with the token", lineWith(/token en claro/));
    assert.match(redacted, / page error token en claro \[redacted\]\\nsegunda línea$/);
    await waitFor(
      "the header line",
      lineWith(/cabecera \{"Authorization":"Bearer \[redacted\]"\}/),
    );

    // A flood from the page: the folder stays within its bound, one line says what was dropped,
    // and the player plays on.
    const flooded = await driver.execute(
      `for (let n = 0; n < 100000; n += 1) console.log("inundación " + n + " " + "x".repeat(60));
       done(true);`,
    );
    assert.equal(flooded, true);
    const dropped = await waitFor(
      "the count of dropped lines",
      lineWith(/ page warn \d+ console lines of the page were dropped/),
      { timeoutMs: 30000 },
    );
    assert.ok(Number(/warn (\d+) console/.exec(dropped)[1]) > 90_000, dropped);
    const before = shown();
    await waitFor("the player playing on", () => shown() > before, { timeoutMs: 30000 });
    const total = folderFiles().reduce((sum, file) => sum + statSync(file).size, 0);
    assert.ok(total <= BOUND, `${total} bytes`);

    marker = `antes del kill ${randomUUID()}`;
    await driver.execute(`console.info(${JSON.stringify(marker)}); done(true);`);
    await waitFor("the last line before the kill", lineWith(new RegExp(marker)));
    // The secret never reached any file.
    for (const file of folderFiles()) assert.ok(!readFileSync(file, "utf8").includes(token), file);
  });

  // Killed: what was written is there, whole, and the next start goes on after it.
  const kept = logText();
  assert.ok(kept.includes(marker));
  assert.ok(kept.endsWith("\n"));
  await withPlayer(async () => {
    await waitFor(
      "a second start line",
      () => logText().match(/ host info Quorvia \S+ starts/g)?.length === 2,
    );
  });
  const after = logText();
  assert.ok(after.startsWith(kept), "the earlier lines stay as they were");
  for (const line of after.split("\n").filter(Boolean)) assert.match(line, LINE);
});
