// Proof of play through a backend outage with the player killed in the middle of it: every
// showing reaches the backend once it answers again, none twice.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { pixelItem, putPixel } from "./content-fixtures.mjs";
import {
  backendPorts,
  makeHome,
  startDisplay,
  startPlayer,
  storeDir,
  storeToken,
  waitFor,
} from "./harness.mjs";

// Between the end of one showing and the start of the next (a few ms here, more on a loaded
// machine), and less than one 3 s showing: a lost showing leaves a longer gap.
const MOST_BETWEEN_SHOWINGS_MS = 2000;

let backend, display, home, player;

before(async () => {
  // The program is built against the dev backend's default ports.
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  putPixel(backend, "pruebas");
  display = await startDisplay();
  home = makeHome();
});

after(async () => {
  player?.kill("SIGKILL");
  await display?.stop();
  await backend?.stop();
  await home?.remove();
});

const key = ({ mulUuid, inicio, fin }) => `${mulUuid} ${inicio} ${fin}`;

/** The events the player keeps in its content store, oldest first. */
function pendingEvents() {
  let text;
  try {
    text = readFileSync(join(storeDir(home.env), "reproducciones-pendientes"), "utf8");
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
  return text === "" ? [] : JSON.parse(text).flatMap((lote) => lote.eventos);
}

test("showings of an outage with a kill -9 in it all reach the backend once it is back, none twice", async () => {
  const token = `tok-${randomUUID()}`;
  const device = backend.createDevice({ nombre: "caída", dspToken: token });
  const item = (orden) => pixelItem(orden, "pruebas");
  backend.assign(device.dspUuid, { tipo: "playlist", items: [item(0), item(1)] });
  await storeToken(home, token);

  ({ player } = await startPlayer(display, home));
  await waitFor("a showing reported online", () => device.reproducciones.length > 0, {
    timeoutMs: 30_000,
  });

  backend.setOutage(true);
  await waitFor("three showings kept on disk", () => pendingEvents().length >= 3, {
    timeoutMs: 20_000,
  });
  player.kill("SIGKILL");
  await player.exited;
  const killedAt = Date.now();
  const keptBeforeKill = pendingEvents();

  ({ player } = await startPlayer(display, home));
  const keptAfterRestart = await waitFor(
    "two more showings kept after the restart",
    () => {
      const kept = pendingEvents();
      return kept.length >= keptBeforeKill.length + 2 ? kept : null;
    },
    { timeoutMs: 30_000 },
  );
  // What was kept before the kill is still there, in its order, ahead of the new showings.
  assert.deepEqual(keptAfterRestart.slice(0, keptBeforeKill.length), keptBeforeKill);
  backend.setOutage(false);

  const received = () => new Set(device.reproducciones.map(key));
  await waitFor(
    "every kept showing at the backend",
    () => keptAfterRestart.every((event) => received().has(key(event))),
    { timeoutMs: 30_000 },
  );
  await waitFor("nothing left on disk", () => pendingEvents().length === 0, { timeoutMs: 15_000 });

  const counts = new Map();
  for (const event of device.reproducciones)
    counts.set(key(event), (counts.get(key(event)) ?? 0) + 1);
  assert.deepEqual(
    [...counts].filter(([, count]) => count > 1),
    [],
    "no showing reached the backend twice",
  );

  // No showing is missing: one follows the other, and only the restart leaves a gap.
  const showings = [...counts.keys()]
    .map((k) => k.split(" "))
    .map(([, inicio, fin]) => ({ inicio: Date.parse(inicio), fin: Date.parse(fin) }))
    .sort((a, b) => a.inicio - b.inicio);
  const gaps = showings.slice(1).map((next, i) => ({ from: showings[i].fin, to: next.inicio }));
  const seen = JSON.stringify(
    showings.map(({ inicio, fin }) => [inicio - killedAt, fin - killedAt]),
  );
  const restart = gaps.filter(({ from, to }) => from < killedAt && killedAt < to);
  assert.equal(restart.length, 1, `one gap holds the restart; showings around the kill: ${seen}`);
  const missing = gaps.filter(
    (gap) => gap !== restart[0] && gap.to - gap.from > MOST_BETWEEN_SHOWINGS_MS,
  );
  assert.deepEqual(missing, [], `no other gap; showings around the kill: ${seen}`);
});
