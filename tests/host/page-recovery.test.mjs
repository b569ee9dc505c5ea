// A page whose web process hangs or dies costs the screen seconds once: the shell loads the page
// again in a new process, and the page skips the entry that was on screen from then on.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { BUCKET, pixelItem, putPixel, SPINNING_PAGE } from "./content-fixtures.mjs";
import {
  backendPorts,
  makeHome,
  startDisplay,
  startPlayer,
  storeToken,
  waitFor,
} from "./harness.mjs";

// From the trouble's start to another entry on screen: the hang itself (15 s), the watchdog's
// rounds around it and the page's start in a new process.
const RECOVERED_WITHIN_MS = 30_000;

let backend, display, widgetServer, widgetPort;

before(async () => {
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  putPixel(backend, "pruebas");
  backend.putObject(BUCKET, "pruebas/gira.html", {
    body: Buffer.from(SPINNING_PAGE),
    contentType: "text/html",
  });
  widgetServer = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" }).end(SPINNING_PAGE);
  });
  await new Promise((resolve) => widgetServer.listen(0, "127.0.0.1", resolve));
  widgetPort = widgetServer.address().port;
  display = await startDisplay();
});

after(async () => {
  widgetServer?.close();
  await display?.stop();
  await backend?.stop();
});

const image = (orden) => pixelItem(orden, "pruebas");

const textPage = (orden, texto) => ({
  orden,
  duracionSeg: 3,
  colorFondo: "#202020",
  avanceManual: false,
  widgets: [
    { tipo: "texto", z: 1, x: 0.1, y: 0.1, w: 0.8, h: 0.2, texto, tamano: 0.05, color: "#fff" },
  ],
});

// Each content has three entries; the second is the trouble. Entries are told apart by their
// media id, scene pages by their position.
const cases = [
  {
    name: "an HTML item whose script spins",
    says: /has not responded for 15 s/,
    content: () => ({
      tipo: "playlist",
      items: [
        image(0),
        { ...image(1), key: "gira.html", nombre: "gira", tipo: "html", duracionSeg: 8 },
        image(2),
      ],
    }),
  },
  {
    name: "a scene page whose web widget's page spins",
    says: /has not responded for 15 s/,
    content: () => ({
      tipo: "escenario",
      paginas: [
        textPage(0, "uno"),
        {
          ...textPage(1, "dos"),
          duracionSeg: 8,
          widgets: [{ tipo: "web", z: 1, x: 0.1, y: 0.4, w: 0.8, h: 0.5, url: webWidgetAddress() }],
        },
        textPage(2, "tres"),
      ],
    }),
  },
  {
    name: "an entry on screen when the web process is killed",
    says: /web process ended unexpectedly/,
    kill: true,
    content: () => ({ tipo: "playlist", items: [image(0), image(1), image(2)] }),
  },
];

function webWidgetAddress() {
  return `http://127.0.0.1:${widgetPort}/gira.html`;
}

// The entries the player reports playing, as they start.
function watchPlayback(device) {
  const shown = [];
  const stop = backend.onLog((entry) => {
    if (entry.event !== "playback" || entry.dspUuid !== device.dspUuid) return;
    const { orden, item } = JSON.parse(entry.body);
    shown.push({ at: Date.now(), entry: item?.mulUuid ?? `page ${orden}` });
  });
  return { shown, stop };
}

const entryOf = (content, index) =>
  content.tipo === "playlist" ? content.items[index].mulUuid : `page ${index + 1}`;

for (const { name, says, kill, content: makeContent } of cases) {
  test(`${name}: the screen moves on within seconds and skips that entry from then on`, async (t) => {
    const home = makeHome();
    const token = `tok-${randomUUID()}`;
    const device = backend.createDevice({ nombre: name, dspToken: token });
    const content = makeContent();
    backend.assign(device.dspUuid, content);
    await storeToken(home, token);
    const trouble = entryOf(content, 1);
    const others = [entryOf(content, 0), entryOf(content, 2)];
    const playback = watchPlayback(device);
    const { player } = await startPlayer(display, home);
    try {
      const started = await waitFor(
        "the troubled entry on screen",
        () => playback.shown.find(({ entry }) => entry === trouble),
        { timeoutMs: 60_000 },
      );
      if (kill) {
        for (const pid of home.webProcesses()) process.kill(pid, "SIGKILL");
      }
      const next = await waitFor(
        "another entry on screen",
        () => playback.shown.find(({ at, entry }) => at > started.at && others.includes(entry)),
        { timeoutMs: RECOVERED_WITHIN_MS },
      ).catch((error) => {
        throw new Error(`${error.message}\n${player.output()}`);
      });
      t.diagnostic(`another entry on screen ${next.at - started.at} ms after the troubled one`);
      assert.match(player.output(), says);
      const recovered = playback.shown.length;
      // Two rounds of the loop after the recovery: each other entry shown twice more.
      await waitFor(
        "two more rounds of the loop",
        () =>
          others.every(
            (other) =>
              playback.shown.slice(recovered).filter(({ entry }) => entry === other).length >= 2,
          ),
        { timeoutMs: 60_000 },
      );
      assert.deepEqual(
        playback.shown.slice(recovered).filter(({ entry }) => entry === trouble),
        [],
        "the troubled entry is skipped",
      );
    } finally {
      playback.stop();
      player.kill();
      await player.exited;
      await home.remove();
    }
  });
}
