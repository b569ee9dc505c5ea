// What the engine watchdog costs and buys, on the real program (Linux):
// - hang: a playlist of an image, an HTML item whose script spins for ever a second after its
//   first paint, and another image; the time from the spinning item being reported playing to
//   the next entry being reported playing (the watchdog's 15 s, ending the web process, the
//   page's start in a new one), once per run, each on a fresh player;
// - rest: the CPU time of the player and its engine's processes over minutes of an image
//   playlist, this build against a build without the watchdog (--baseline, the executable of
//   such a build; skipped when not given);
// - memory: two players side by side for --memory-minutes, the same scene page with a web widget
//   and a text page; one widget keeps allocating 16 MiB/s (kept reachable), the other does not;
//   the ceiling is what a shop PC with 4 GiB gets (1 GiB); the engine's memory sampled every 5 s.
//   The widget's page shows for --widget-seconds (its frame, and what it holds, go with it):
//   90 s lets the leak pass the ceiling.
//
//   node bench/page-watchdog.mjs [--runs 3] [--rest-minutes 3] [--baseline DIR/quorvia]
//                                [--memory-minutes 30] [--widget-seconds 30] [--port 4000]
// --port: the backend's port (the media's is the next one), as the build under test was
// configured (QUORVIA_BACKEND_ORIGIN, QUORVIA_S3_ENDPOINT), so that it can run beside the tests.
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { join } from "node:path";

import { startDevBackend } from "../dev-backend/index.mjs";
import { BUCKET, pixelItem, putPixel, SPINNING_PAGE } from "../tests/host/content-fixtures.mjs";
import { storeToken } from "../tests/host/harness.mjs";
import {
  buildDir,
  cpuSeconds,
  engineProcesses,
  makeHome,
  median,
  MiB,
  parseFlags,
  processTable,
  pssBytes,
  sleep,
  startDisplay,
  startPlayer,
  waitFor,
} from "./lib.mjs";

const flags = parseFlags({
  runs: 3,
  "rest-minutes": 3,
  baseline: "",
  "memory-minutes": 30,
  "widget-seconds": 30,
  port: 4000,
});
const widgetPage = (leaks) =>
  '<!doctype html><body style="background:#432;color:#fff"><p>widget</p><script>' +
  (leaks
    ? "const kept = []; setInterval(() => kept.push(new Uint8Array(4 << 20).fill(7)), 250);"
    : "") +
  "</script>";
const SHOP_PC_CEILING_MIB = 1024;

const image = (orden, extra = {}) => ({ ...pixelItem(orden, "bench"), ...extra });

/** A paired player on a display of its own; `playbacks` are the entries it reported, in order. */
async function startPaired(backend, content, { executable, env = {} } = {}) {
  const token = `tok-${randomUUID()}`;
  const device = backend.createDevice({ nombre: "bench", dspToken: token });
  backend.assign(device.dspUuid, content);
  const display = await startDisplay();
  const home = makeHome();
  await storeToken(home, token);
  const playbacks = [];
  const stopWatching = backend.onLog((entry) => {
    if (entry.event === "playback" && entry.dspUuid === device.dspUuid) {
      playbacks.push({ at: performance.now(), entry });
    }
  });
  const app = await startPlayer(
    display,
    { ...home, env: { ...home.env, ...env } },
    executable ? { executable } : {},
  );
  return {
    app,
    home,
    playbacks,
    async stop() {
      stopWatching();
      app.player.kill();
      await app.player.exited;
      await display.stop();
      await home.remove();
    },
  };
}

const mulUuidOf = (playback) => JSON.parse(playback.entry.body).item?.mulUuid;

async function hangToNextEntry(backend) {
  const spinning = image(1, { key: "gira.html", nombre: "gira", tipo: "html", duracionSeg: 8 });
  const player = await startPaired(backend, {
    tipo: "playlist",
    items: [image(0), spinning, image(2)],
  });
  try {
    const spinAt = await waitFor(
      "the spinning item reported playing",
      () => player.playbacks.find((p) => mulUuidOf(p) === spinning.mulUuid)?.at,
      { timeoutMs: 120_000 },
    );
    const next = await waitFor(
      "another entry after the spin",
      () => player.playbacks.find((p) => p.at > spinAt && mulUuidOf(p) !== spinning.mulUuid),
      { timeoutMs: 120_000 },
    );
    return (next.at - spinAt) / 1000;
  } finally {
    await player.stop();
  }
}

async function cpuAtRest(backend, executable, minutes) {
  const player = await startPaired(
    backend,
    { tipo: "playlist", items: [image(0), image(1), image(2)] },
    { executable },
  );
  try {
    await waitFor("an image playing", () => player.playbacks.length > 0, { timeoutMs: 120_000 });
    const tree = () => engineProcesses(player.app.player.pid, processTable());
    const before = cpuSeconds(tree());
    await sleep(minutes * 60_000);
    return (cpuSeconds(tree()) - before) / minutes;
  } finally {
    await player.stop();
  }
}

async function memoryOverTime(backend, widgetPort, minutes) {
  const scene = (leaks) => ({
    tipo: "escenario",
    paginas: [
      {
        orden: 0,
        duracionSeg: flags["widget-seconds"],
        avanceManual: false,
        widgets: [
          {
            tipo: "web",
            ...{ z: 1, x: 0.1, y: 0.1, w: 0.8, h: 0.8 },
            url: `http://127.0.0.1:${widgetPort}/${leaks ? "leaks" : "quiet"}.html`,
          },
        ],
      },
      {
        orden: 1,
        duracionSeg: 3,
        avanceManual: false,
        widgets: [
          {
            tipo: "texto",
            ...{ z: 1, x: 0.1, y: 0.1, w: 0.8, h: 0.2 },
            texto: "quieta",
            tamano: 0.05,
            color: "#fff",
          },
        ],
      },
    ],
  });
  const env = { QUORVIA_ENGINE_MEMORY_CEILING_MIB: String(SHOP_PC_CEILING_MIB) };
  const players = {
    leaking: await startPaired(backend, scene(true), { env }),
    quiet: await startPaired(backend, scene(false), { env }),
  };
  try {
    const samples = { leaking: [], quiet: [] };
    const end = Date.now() + minutes * 60_000;
    while (Date.now() < end) {
      for (const [name, player] of Object.entries(players)) {
        const engine = player.home.webProcesses().reduce((sum, pid) => sum + pssBytes(pid), 0);
        samples[name].push(MiB(engine));
      }
      await sleep(5000);
    }
    return Object.fromEntries(
      Object.entries(players).map(([name, player]) => [
        name,
        {
          peak: Math.max(...samples[name]),
          median: median(samples[name]),
          last: samples[name].at(-1),
          entries: player.playbacks.length,
          recoveries:
            player.app.player.output().match(/the page's web process is ended/g)?.length ?? 0,
          told: player.app.player.output().match(/the page is told/g)?.length ?? 0,
        },
      ]),
    );
  } finally {
    await players.leaking.stop();
    await players.quiet.stop();
  }
}

async function main() {
  const backend = await startDevBackend({
    port: flags.port,
    mediaPort: flags.port + 1,
    demoMedia: false,
  });
  putPixel(backend, "bench");
  backend.putObject(BUCKET, "bench/gira.html", {
    body: Buffer.from(SPINNING_PAGE),
    contentType: "text/html",
  });
  const widgets = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(widgetPage(request.url.startsWith("/leaks")));
  });
  await new Promise((resolve) => widgets.listen(0, "127.0.0.1", resolve));
  try {
    if (flags.runs > 0) {
      const times = [];
      for (let run = 0; run < flags.runs; run += 1) times.push(await hangToNextEntry(backend));
      console.log(
        `hang to the next entry: ${times.map((s) => s.toFixed(1)).join(", ")} s ` +
          `(median ${median(times).toFixed(1)} s; the spin starts 1 s after the item is reported)`,
      );
    }
    if (flags["rest-minutes"] > 0) {
      const ours = await cpuAtRest(backend, join(buildDir, "quorvia"), flags["rest-minutes"]);
      let line = `CPU at rest (image playlist): ${ours.toFixed(2)} CPU s per minute`;
      if (flags.baseline) {
        const theirs = await cpuAtRest(backend, flags.baseline, flags["rest-minutes"]);
        line += `; without the watchdog ${theirs.toFixed(2)} (${(ours / theirs).toFixed(2)}x)`;
      }
      console.log(line);
    }
    if (flags["memory-minutes"] > 0) {
      const result = await memoryOverTime(backend, widgets.address().port, flags["memory-minutes"]);
      console.log(
        `engine memory over ${flags["memory-minutes"]} min, ceiling ${SHOP_PC_CEILING_MIB} MiB:`,
      );
      console.log("| widget | peak | median | last | entries shown | page told | recoveries |");
      console.log("|---|---|---|---|---|---|---|");
      for (const [name, r] of Object.entries(result)) {
        console.log(
          `| ${name} | ${r.peak.toFixed(0)} MiB | ${r.median.toFixed(0)} MiB | ${r.last.toFixed(0)} MiB | ` +
            `${r.entries} | ${r.told} | ${r.recoveries} |`,
        );
      }
    }
  } finally {
    widgets.close();
    await backend.stop();
  }
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exitCode = 1;
});
