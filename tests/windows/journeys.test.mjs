// Journeys of the real Windows player against the dev backend, on one device: pairing, playing,
// its stores, pushed changes and commands; then a start without the backend, the engine failing
// under it, and unlinking. The page is read and the faults are caused through DevTools, which
// works the same with the real WebView2 runtime.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { DEMO_FILES, ensureDemoMedia } from "../../dev-backend/lib/demo-media.mjs";
import { pagePolicy } from "../browser/browser-harness.mjs";
import { waitFor } from "../host/harness.mjs";
import {
  PAGE_ORIGIN,
  preparePlayer,
  readSecret,
  setStoresAside,
  startPlayer,
} from "./journey-player.mjs";

// The Windows build is configured for the dev backend's default ports.
const BACKEND = "http://127.0.0.1:4000";
const STORAGE = "http://*.localhost:4001";
// The demo playlist's media ids (the store's keys): its PNG and its video.
const DEMO_IMAGE = "0b6f6c1e-5d1a-4c53-9a51-1d4ed8000001";
const DEMO_VIDEO = "0b6f6c1e-5d1a-4c53-9a51-065f46000003";

let backend, prepared, stores, storeFolder;
let device; // the device the first journey links
let firstCode;

before(async () => {
  backend = await startDevBackend({ port: 4000, mediaPort: 4001, demo: true });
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

  test("a pushed change shows; a remote command is carried out and acknowledged", async () => {
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
    backend.assignDemo(device.dspUuid, "escenario");
    await until("the pushed scene", page, (screen) => screen.scene);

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

  test("a renderer crash reloads the page and playback resumes", async () => {
    const session = await page.context().newCDPSession(page);
    session.send("Page.crash").catch(() => {});
    await waitFor("the crash seen by DevTools", () => crashed(page));
    ({ page, browser } = await player.page());
    await until("the scene playing again", page, (screen) => screen.scene);
  });

  test("a browser process exit re-creates the engine in the same window", async () => {
    const session = await browser.newBrowserCDPSession();
    session.send("Browser.crash").catch(() => {});
    ({ page, browser } = await player.page({ replacing: browser }));
    await until("the scene playing again", page, (screen) => screen.scene);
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
  });
});

/** Whether Playwright saw the page's renderer go (or the page itself). */
function crashed(page) {
  return page.evaluate("1").then(
    () => false,
    () => true,
  );
}
