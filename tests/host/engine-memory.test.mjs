// A web widget that leaks without end, for five minutes on the real program with a low memory
// ceiling: the engine's memory stays bounded and the loop goes on.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  backendPorts,
  makeHome,
  pssBytes,
  startDisplay,
  startPlayer,
  storeToken,
  waitFor,
} from "./harness.mjs";

const MiB = 1024 * 1024;
const CEILING_MIB = 600;
// 4 MiB every 250 ms, every byte written so that it is resident, and all of it kept reachable.
// The page frees it when the entry ends (its frame goes): the entry is long enough for the leak
// to pass the ceiling, and short enough to end before the shell has to end the process.
const LEAK_MIB_PER_SECOND = 16;
const LEAKING_PAGE =
  '<!doctype html><body style="background:#432;color:#fff"><p>leaking</p><script>' +
  "const kept = []; setInterval(() => kept.push(new Uint8Array(4 << 20).fill(7)), 250);</script>";
// The shell reads the engine's memory every 10 s and ends the page's process above half as much
// again as the ceiling: between two readings the widget adds 10 s of its leak.
const BOUND_MIB = CEILING_MIB * 1.5 + 10 * LEAK_MIB_PER_SECOND;
const LEAKING_PAGE_SECONDS = 40;
// The leaking entry, then a reload of the page and its start.
const LONGEST_WITHOUT_A_NEW_ENTRY_MS = (LEAKING_PAGE_SECONDS + 15) * 1000;
const RUN_MS = 5 * 60 * 1000;

let backend, display, home, widgetServer;

before(async () => {
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  widgetServer = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" }).end(LEAKING_PAGE);
  });
  await new Promise((resolve) => widgetServer.listen(0, "127.0.0.1", resolve));
  display = await startDisplay();
  home = makeHome();
});

after(async () => {
  widgetServer?.close();
  await display?.stop();
  await backend?.stop();
  await home?.remove();
});

const textWidget = (texto) => ({
  tipo: "texto",
  ...{ z: 1, x: 0.1, y: 0.1, w: 0.8, h: 0.2 },
  texto,
  tamano: 0.05,
  color: "#fff",
});

test("a leaking web widget keeps the engine under its ceiling and the loop going", async (t) => {
  const token = `tok-${randomUUID()}`;
  const device = backend.createDevice({ nombre: "fuga", dspToken: token });
  backend.assign(device.dspUuid, {
    tipo: "escenario",
    paginas: [
      {
        orden: 0,
        duracionSeg: LEAKING_PAGE_SECONDS,
        avanceManual: false,
        widgets: [
          textWidget("fuga"),
          {
            tipo: "web",
            ...{ z: 1, x: 0.1, y: 0.4, w: 0.8, h: 0.5 },
            url: `http://127.0.0.1:${widgetServer.address().port}/fuga.html`,
          },
        ],
      },
      { orden: 1, duracionSeg: 3, avanceManual: false, widgets: [textWidget("quieta")] },
    ],
  });
  await storeToken(home, token);
  const changes = [];
  let starts = 0; // of the page: each one connects anew
  const stopWatching = backend.onLog((entry) => {
    if (entry.dspUuid !== device.dspUuid) return;
    if (entry.event === "playback") changes.push(Date.now());
    if (entry.event === "connect") starts += 1;
  });
  const { player } = await startPlayer(display, {
    ...home,
    env: { ...home.env, QUORVIA_ENGINE_MEMORY_CEILING_MIB: String(CEILING_MIB) },
  });
  const samples = [];
  try {
    await waitFor("the first entry on screen", () => changes.length > 0, { timeoutMs: 60_000 });
    const end = Date.now() + RUN_MS;
    await waitFor(
      "five minutes of playback",
      () => {
        const engine = home.webProcesses().reduce((sum, pid) => sum + pssBytes(pid), 0);
        samples.push({ at: Date.now(), mib: Math.round(engine / MiB) });
        return Date.now() >= end;
      },
      { timeoutMs: RUN_MS + 60_000, everyMs: 1000 },
    );
    const output = player.output();
    const most = Math.max(...samples.map(({ mib }) => mib));
    const told = output.match(/the page is told/g)?.length ?? 0;
    const recovered = output.match(/the page's web process is ended/g)?.length ?? 0;
    t.diagnostic(
      `engine memory at most ${most} MiB; told ${told}, recovered ${recovered}, page started ${starts} times`,
    );
    t.diagnostic(
      `samples (MiB, every 10th): ${samples
        .filter((_, i) => i % 10 === 0)
        .map(({ mib }) => mib)
        .join(" ")}`,
    );
    assert.ok(told > 0, `the ceiling was reached:\n${output}`);
    assert.ok(starts > 1, "the page was loaded again");
    assert.ok(most <= BOUND_MIB, `at most ${BOUND_MIB} MiB, seen ${most}`);
    const moments = [...changes, Date.now()];
    const longest = Math.max(...moments.slice(1).map((at, i) => at - moments[i]));
    assert.ok(
      longest <= LONGEST_WITHOUT_A_NEW_ENTRY_MS,
      `an entry changed at least every ${LONGEST_WITHOUT_A_NEW_ENTRY_MS} ms; longest gap ${longest} ms`,
    );
  } finally {
    stopWatching();
    player.kill();
    await player.exited;
  }
});
