// Journeys of the real Windows player against the dev backend, on one device: pairing, playing,
// its stores, pushed changes and commands; then a start without the backend, a web page that
// spins, the page and the engine failing under it (each entry that took the page down skipped
// afterwards), and unlinking. The page is read and the faults are caused through DevTools, which
// works the same with the real WebView2 runtime.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { DEMO_FILES, ensureDemoMedia } from "../../dev-backend/lib/demo-media.mjs";
import { pagePolicy } from "../browser/browser-harness.mjs";
import { PUSH_OR_POLL_MS, waitFor } from "../host/harness.mjs";
import {
  PAGE_ORIGIN,
  preparePlayer,
  readSecret,
  setStoresAside,
  startPlayer,
} from "./journey-player.mjs";
import { unixPath, windowsVariable } from "./wine.mjs";

// The Windows build's dev backend (scripts/build-windows.sh), apart from the Linux tests' own; a
// build configured for other ports names them.
const BACKEND_PORT = Number(process.env.QUORVIA_TEST_BACKEND_PORT ?? 4100);
const MEDIA_PORT = BACKEND_PORT + 1;
const BACKEND = `http://127.0.0.1:${BACKEND_PORT}`;
const STORAGE = `http://*.localhost:${MEDIA_PORT}`;
// The demo playlist's media ids (the store's keys): its PNG and its video.
const DEMO_IMAGE = "0b6f6c1e-5d1a-4c53-9a51-1d4ed8000001";
const DEMO_VIDEO = "0b6f6c1e-5d1a-4c53-9a51-065f46000003";
const BUCKET = "quorvia-produccion";
// HTML items that say they run; the first then spins for ever once it has painted.
const htmlItem = (name, then = "") =>
  `<!doctype html><body style="background:#714">${name}<script>` +
  `parent.postMessage(${JSON.stringify(`${name} ran`)}, "*");${then}</script>`;
const SPINNING_ITEM = htmlItem(
  "spinning",
  "requestAnimationFrame(() => setTimeout(() => { for (;;) {} }, 100));",
);
const CALM_ITEM = htmlItem("calm");
const HUNG_PAGE_LINE = /the page has not responded for 15 s/g;
const UNREADABLE_MEMORY_LINE = /the web engine's memory cannot be read/g;

let backend, prepared, stores, storeFolder;
let device; // the device the first journey links
let firstCode;

before(async () => {
  backend = await startDevBackend({ port: BACKEND_PORT, mediaPort: MEDIA_PORT, demo: true });
  prepared = await preparePlayer();
  stores = setStoresAside(prepared.appData);
  storeFolder = stores.storeFolder;
});

after(async () => {
  await prepared?.stop();
  await backend?.stop();
  stores?.restore();
});

/** What the page shows, read in the page. */
const screenOf = (page) =>
  page.evaluate(() => {
    const shown = (id) => {
      const element = document.getElementById(id);
      return !!element && !element.hidden && !element.closest("[hidden]");
    };
    const image = document.getElementById("imagen");
    const video = document.getElementById("video");
    return {
      code: document.getElementById("codigo").textContent,
      pairing: shown("pantalla-emparejamiento"),
      player: shown("pantalla-reproductor"),
      error: document.getElementById("error-arranque").textContent,
      image: shown("imagen") && image.complete && image.naturalWidth > 0 ? image.currentSrc : "",
      video: shown("video") && !video.paused && video.currentTime > 0.5 ? video.currentSrc : "",
      scene: document.querySelectorAll("#escenario .widget").length > 0 && shown("escenario"),
      message: shown("mensaje-reproductor")
        ? document.getElementById("mensaje-reproductor").textContent
        : "",
    };
  });

/** Resolves with the screen once `accept` takes it. */
const until = (what, page, accept, timeoutMs = 30000) =>
  waitFor(
    what,
    async () => {
      const screen = await screenOf(page);
      return accept(screen) ? screen : null;
    },
    { timeoutMs, everyMs: 200 },
  );

/** The media id of the image or HTML item on screen, "" when none. */
const itemOnScreen = (page) =>
  page.evaluate(() => {
    const shown = (element) => !!element && !element.hidden && !element.closest("[hidden]");
    const image = document.getElementById("imagen");
    const html = document.getElementById("html");
    const address = shown(html)
      ? html.src
      : shown(image) && image.complete && image.naturalWidth > 0
        ? image.currentSrc
        : "";
    return /^https:\/\/media\.quorvia\.localhost\/([0-9a-f-]{36})/.exec(address)?.[1] ?? "";
  });

/** Resolves with the items shown one after the other (from now on) once `enough` takes them. */
function itemsShown(what, page, enough, timeoutMs = 60000) {
  const seen = [];
  return waitFor(
    what,
    async () => {
      const item = await itemOnScreen(page);
      if (item && item !== seen.at(-1)) seen.push(item);
      return enough(seen) ? seen : null;
    },
    { timeoutMs, everyMs: 200 },
  );
}

/**
 * The query of the address the page's document was loaded from, once the page has taken it off
 * its address (the recovery parameter is read once).
 */
const loadedWith = async (page) => {
  const { query } = await waitFor("the page's address without its query", () =>
    page.evaluate(() =>
      location.search === ""
        ? { query: new URL(performance.getEntriesByType("navigation")[0].name).search }
        : null,
    ),
  );
  return query;
};

/** A playlist of the given items, each {id, key, tipo}, shown `seconds` each. */
function playlist(items, seconds) {
  return {
    tipo: "playlist",
    items: items.map(({ id, key, tipo }, orden) => ({
      mulUuid: id,
      bucket: BUCKET,
      path: "recuperacion",
      key,
      nombre: key,
      tipo,
      duracionSeg: seconds,
      orden,
    })),
  };
}

/** An image item and a video item of the demo playlist, each seen playing. */
async function playsImageAndVideo(page) {
  const image = await until("an image item on screen", page, (screen) => screen.image, 40000);
  const video = await until("a video item playing", page, (screen) => screen.video, 40000);
  return { image: image.image, video: video.video };
}

describe("a player that was never paired", () => {
  let player, page;

  before(async () => {
    player = await startPlayer(prepared);
  });

  after(async () => player?.stop());

  test("starts with a black window, its page served with its policy header", async () => {
    const colours = await player.windowColours();
    // The first row may hold a title bar.
    for (const cell of colours.slice(8)) assert.ok(Math.max(...cell) < 16, `${cell} is not black`);

    ({ page } = await player.page());
    const session = await page.context().newCDPSession(page);
    await session.send("Network.enable");
    const document = new Promise((resolve) =>
      session.on("Network.responseReceived", (event) => {
        if (event.type === "Document" && event.response.url.startsWith(PAGE_ORIGIN)) {
          resolve(event.response);
        }
      }),
    );
    await session.send("Page.reload");
    const response = await document;
    const policy = Object.entries(response.headers).find(
      ([name]) => name.toLowerCase() === "content-security-policy",
    )?.[1];
    assert.equal(
      policy,
      pagePolicy({
        backendOrigin: BACKEND,
        storageSource: STORAGE,
        mediaOrigin: "https://media.quorvia.localhost",
      }),
    );
    await session.detach();
  });

  test("shows a pairing code, is linked by the backend and plays an image and a video", async () => {
    const pairing = await until("a pairing code", page, (screen) => screen.code);
    assert.equal(pairing.error, "");
    assert.equal(pairing.pairing, true);
    firstCode = pairing.code;
    device = backend.linkCode(firstCode, { nombre: "Pantalla Windows" });
    await until("the player screen", page, (screen) => screen.player);
    const shown = await playsImageAndVideo(page);
    // Played from the player's own copies, which the shell answers from its store.
    assert.match(
      shown.image,
      /^https:\/\/media\.quorvia\.localhost\/[0-9a-f-]{36}\?type=image%2Fjpeg$/,
    );
    assert.match(
      shown.video,
      /^https:\/\/media\.quorvia\.localhost\/[0-9a-f-]{36}\?type=video%2Fmp4$/,
    );
  });

  test("keeps its token with DPAPI and its media in the content store under %APPDATA%", async () => {
    const sealed = await waitFor("the token in the store", () => {
      const stored = readFileSync(join(storeFolder, "sesion-dsp-token"));
      return stored.length > 0 ? stored : null;
    });
    assert.ok(!sealed.includes(device.dspToken), "the token is not stored in clear");
    // The program's own DPAPI call (quorvia-bridge, same user) opens it again.
    assert.equal(await readSecret("sesion-dsp-token"), device.dspToken);
    const { dir: demo } = await ensureDemoMedia();
    for (const [key, file] of [
      [DEMO_IMAGE, DEMO_FILES.pngImage],
      [DEMO_VIDEO, DEMO_FILES.video],
    ]) {
      const served = readFileSync(join(demo, file));
      await waitFor(`${file} kept whole as ${key}`, () =>
        readFileSync(join(storeFolder, key)).equals(served),
      );
    }
  });

  test("writes its log under %LOCALAPPDATA%, timestamped, never with the token", async () => {
    const folder = await unixPath(
      `${await windowsVariable("LOCALAPPDATA")}\\com.quorvia.windows\\logs`,
    );
    const file = join(folder, "quorvia.log");
    const lineWith = (pattern) => () =>
      existsSync(file) &&
      readFileSync(file, "utf8")
        .split("\n")
        .find((line) => pattern.test(line));
    const stamped = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z /;
    const start = await waitFor("the start line", lineWith(/ host info Quorvia \S+ starts/));
    assert.match(start, stamped);
    // A line of its standard error (the stand-in lists no engine processes) is in the log too.
    await waitFor(
      "the host's memory line",
      lineWith(/ host warn quorvia: the web engine's memory cannot be read/),
    );
    await page.evaluate((token) => console.warn(`en marcha con ${token}\nfin`), device.dspToken);
    const line = await waitFor("the page's line", lineWith(/ page warn en marcha con /));
    assert.match(line, stamped);
    assert.match(line, / page warn en marcha con \[redacted\]\\nfin$/);
    assert.ok(!readFileSync(file, "utf8").includes(device.dspToken), "the token never appears");
  });

  test("a pushed change shows; a remote command is carried out and acknowledged", async () => {
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    backend.assignDemo(device.dspUuid, "escenario");
    await until("the pushed scene", page, (screen) => screen.scene, PUSH_OR_POLL_MS);

    const command = backend.queueCommand(device.dspUuid, "mensaje", { texto: "Aviso Windows" });
    await until("the operator's message", page, (screen) => screen.message === "Aviso Windows");
    const ack = await backend.waitForLog({
      method: "POST",
      path: `/devices/me/commands/${command.cmdUuid}/ack`,
    });
    assert.deepEqual(JSON.parse(ack.body), { exito: true });
  });

  test("closing its window ends it with status 0", async () => {
    assert.equal(await player.closeWindow(), 0, player.output());
  });
});

describe("the paired player, started again", () => {
  let player, page, browser;
  const spinning = { id: randomUUID(), key: "spinning.html", tipo: "html" };
  const calm = { id: randomUUID(), key: "calm.html", tipo: "html" };
  const stills = ["uno", "dos", "tres", "cuatro", "cinco"].map((name) => ({
    id: randomUUID(),
    key: `${name}.png`,
    tipo: "imagen",
  }));

  before(async () => {
    assert.ok(device, "the first journey paired a device");
  });

  after(async () => player?.stop());

  test("with the backend down, it plays its cached content", async () => {
    // The backend and its media server are down: no answer at all.
    backend.setOutage(true);
    const mediaDown = backend.addFault({ server: "media", path: "/", method: "*", drop: true });
    backend.clearLog();
    try {
      player = await startPlayer(prepared);
      ({ page, browser } = await player.page());
      const shown = await until("the cached scene", page, (screen) => screen.scene, 40000);
      assert.equal(shown.pairing, false);
      assert.ok(
        backend.log({ server: "media" }).every((entry) => entry.status === null),
        "no media came from the network",
      );
    } finally {
      backend.removeFault(mediaDown.id);
      backend.setOutage(false);
    }
    await waitFor("the realtime channel again", () => backend.socketCount(device.dspUuid) > 0, {
      timeoutMs: 60000,
    });
  });

  test("an HTML item whose script spins stops neither the page nor the items after it", async () => {
    const { dir: demo } = await ensureDemoMedia();
    for (const [key, body] of [
      [spinning.key, SPINNING_ITEM],
      [calm.key, CALM_ITEM],
    ]) {
      backend.putObject(BUCKET, `recuperacion/${key}`, { body, contentType: "text/html" });
    }
    for (const { key } of stills) {
      backend.putObject(BUCKET, `recuperacion/${key}`, { file: join(demo, DEMO_FILES.pngImage) });
    }
    const [first, second] = stills;
    await page.evaluate(() => {
      window.itemMessages = [];
      addEventListener("message", (event) => window.itemMessages.push(event.data));
    });
    backend.assign(device.dspUuid, playlist([spinning, calm, first, second], 3));
    // Its renderer spins; the page moves on, the next HTML item runs in the same frame (not in
    // the renderer that spins, where it would never load), and the spinning one comes round
    // again.
    const ran = await waitFor(
      "the HTML items run, then the spinning one again",
      async () => {
        const messages = await page.evaluate(() => window.itemMessages);
        const items = messages.filter((message) => /^(spinning|calm) ran$/.test(message));
        return items.length >= 3 ? items : null;
      },
      { timeoutMs: 60000, everyMs: 200 },
    );
    assert.deepEqual(ran.slice(0, 3), ["spinning ran", "calm ran", "spinning ran"]);
    assert.equal(await loadedWith(page), "", "the page was never reloaded");
    assert.doesNotMatch(player.output(), HUNG_PAGE_LINE);
  });

  test("a page that stops responding is loaded again after 15 s and skips the entry it hung on", async (t) => {
    const [first, second] = stills;
    await itemsShown("the spinning item on screen", page, (items) => items.at(-1) === spinning.id);
    const session = await page.context().newCDPSession(page);
    const hungAt = Date.now();
    session.send("Runtime.evaluate", { expression: "for (;;) {}" }).catch(() => {});
    // A new web view replaces the hung one, whose page goes with it.
    await page.waitForEvent("close", { timeout: 60000 });
    const replacedAfter = Date.now() - hungAt;
    ({ page, browser } = await player.page());
    assert.equal(await loadedWith(page), "?recovered=hang");
    let nextItemAfter;
    const seen = await itemsShown("the other items twice each", page, (items) => {
      nextItemAfter ??= items.length > 0 ? Date.now() - hungAt : undefined;
      return items.length >= 4;
    });
    t.diagnostic(`next item on screen ${nextItemAfter} ms after the hang`);
    assert.deepEqual(new Set(seen), new Set([calm.id, first.id, second.id]), seen.join(" "));
    t.diagnostic(`web view replaced ${replacedAfter} ms after the hang`);
    assert.ok(replacedAfter >= 15000, `replaced ${replacedAfter} ms after the hang`);
    assert.equal(player.output().match(HUNG_PAGE_LINE)?.length, 1, player.output());
  });

  test("a renderer crash reloads the page, which then skips the entry it crashed on", async (t) => {
    const [, , third, fourth, fifth] = stills;
    backend.assign(device.dspUuid, playlist([third, fourth, fifth], 3));
    await itemsShown("the second item on screen", page, (items) => items.at(-1) === fourth.id);
    const session = await page.context().newCDPSession(page);
    const crashedAt = Date.now();
    session.send("Page.crash").catch(() => {});
    await waitFor("the crash seen by DevTools", () => crashed(page));
    ({ page, browser } = await player.page());
    assert.equal(await loadedWith(page), "?recovered=crash");
    let nextItemAfter;
    const seen = await itemsShown("the other items twice each", page, (items) => {
      nextItemAfter ??= items.length > 0 ? Date.now() - crashedAt : undefined;
      return items.length >= 4;
    });
    t.diagnostic(`next item on screen ${nextItemAfter} ms after the crash`);
    assert.deepEqual(new Set(seen), new Set([third.id, fifth.id]), seen.join(" "));
  });

  test("a browser process exit re-creates the engine in the same window", async () => {
    const [, , third, , fifth] = stills;
    await itemsShown("the last item on screen", page, (items) => items.at(-1) === fifth.id);
    const session = await browser.newBrowserCDPSession();
    session.send("Browser.crash").catch(() => {});
    ({ page, browser } = await player.page({ replacing: browser }));
    assert.equal(await loadedWith(page), "?recovered=crash");
    await itemsShown("the item left playing", page, (items) => items.at(-1) === third.id);
    assert.equal(await player.findWindow(), player.windowId, "the same window");
    assert.equal(player.child.exitCode, null, "the player still runs");
  });

  test("unlinking returns to a new pairing code; closing the window ends it with status 0", async () => {
    backend.revoke(device.dspUuid);
    const pairing = await until(
      "a new pairing code",
      page,
      (screen) => screen.code && screen.pairing,
    );
    assert.notEqual(pairing.code, firstCode);
    assert.equal(await player.closeWindow(), 0, player.output());
    // The stand-in runtime lists no processes: the player said so once and went on.
    if (process.platform !== "win32") {
      assert.equal(player.output().match(UNREADABLE_MEMORY_LINE)?.length, 1, player.output());
    }
  });
});

/** Whether Playwright saw the page's renderer go (or the page itself). */
function crashed(page) {
  return page.evaluate("1").then(
    () => false,
    () => true,
  );
}
