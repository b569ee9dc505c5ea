// The Windows shell against what only the stand-in runtime can cause: the engine failing to
// start, a renderer that stops answering, and http content of a host that is not loopback in
// the page that the shell serves over https.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { preparePlayer, startPlayer } from "./journey-player.mjs";

const E_FAIL = -2147467259;
const UNRESPONSIVE = 2; // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
// Not loopback to Chromium, which would trust it and hide mixed content; mapped to 127.0.0.1.
const WIDGETS_HOST = "widgets.example";

let prepared;
let widgets;
let widgetsOrigin;
const widgetRequests = [];

// One second of silence: a WAV file any engine plays.
function silentWav() {
  const samples = 8000;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + samples, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(8000, 24);
  header.writeUInt32LE(8000, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write("data", 36);
  header.writeUInt32LE(samples, 40);
  return Buffer.concat([header, Buffer.alloc(samples, 128)]);
}

const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);
const WIDGET_FILES = {
  "/widget.html": ["text/html", Buffer.from("<!doctype html><body>widget</body>")],
  "/pixel.png": ["image/png", PIXEL],
  "/sound.wav": ["audio/wav", silentWav()],
  "/data.json": ["application/json", Buffer.from('{"widget":true}')],
};

before(async () => {
  widgets = createServer((request, response) => {
    widgetRequests.push(`${request.headers.host}${request.url}`);
    const file = WIDGET_FILES[request.url];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": file[0], "Access-Control-Allow-Origin": "*" });
    response.end(file[1]);
  });
  await new Promise((resolve) => widgets.listen(0, "127.0.0.1", resolve));
  widgetsOrigin = `http://${WIDGETS_HOST}:${widgets.address().port}`;
  prepared = await preparePlayer({
    engineArguments: [`--host-resolver-rules=MAP ${WIDGETS_HOST} 127.0.0.1`],
  });
});

after(async () => {
  await prepared?.stop();
  await new Promise((resolve) => widgets?.close(resolve));
});

/** The page shows its start: the pairing screen (no backend runs here). */
const pageIsUp = (page) =>
  page.waitForFunction(() => document.getElementById("pantalla-emparejamiento") !== null);

test("an engine whose start fails at once and in its completion is started again until the page shows", async () => {
  const { engine } = prepared;
  engine.failNext({ step: "environment", when: "now", hr: E_FAIL });
  engine.failNext({ step: "environment", when: "completion", hr: E_FAIL });
  engine.failNext({ step: "controller", when: "completion", hr: E_FAIL });
  const player = await startPlayer(prepared);
  try {
    const { page } = await player.page();
    await pageIsUp(page);
    // Each failure in a completion was followed by a new environment, as the reference asks.
    assert.ok(engine.state().length >= 3, JSON.stringify(engine.state()));
    assert.equal(player.child.exitCode, null, player.output());
  } finally {
    await player.stop();
  }
});

test("a renderer that stops answering gets a new web view, not at its first report", async () => {
  const { engine } = prepared;
  const player = await startPlayer(prepared);
  try {
    const { page } = await player.page();
    await pageIsUp(page);
    let reports = 0;
    const replaced = engine.waitFor(
      (event) => {
        if (event.ev === "process_failed" && event.kind === UNRESPONSIVE) reports += 1;
        return event.ev === "controller_created" && event.hr === 0;
      },
      { timeoutMs: 60000 },
    );
    await engine.hangRenderer();
    await replaced;
    // The engine repeats its report every 5 s: a shell that acted on the first one would have
    // made the new web view after a single report.
    assert.ok(reports >= 3, `new web view after ${reports} unresponsive report(s)`);
    // The hung page goes with its web view; DevTools then lists only the new one.
    if (!page.isClosed()) await page.waitForEvent("close", { timeout: 30000 });
    const fresh = await player.page();
    await pageIsUp(fresh.page);
  } finally {
    await player.stop();
  }
});

test("http frames, images, media and fetches of a non-loopback host load in the https page", async () => {
  const player = await startPlayer(prepared);
  try {
    const { page } = await player.page();
    await pageIsUp(page);
    // Only mixed-content handling is under test here: the page's own policy (which admits http
    // frames, and media only from the configured storage source) is set aside for this document.
    const devtools = await page.context().newCDPSession(page);
    await devtools.send("Page.setBypassCSP", { enabled: true });
    await page.reload();
    await pageIsUp(page);
    const loaded = await page.evaluate(async (origin) => {
      const settle = (element, ok, bad) =>
        new Promise((resolve) => {
          element.addEventListener(ok, () => resolve(element.currentSrc ?? element.src), {
            once: true,
          });
          element.addEventListener(bad, () => resolve(`failed: ${element.currentSrc ?? ""}`), {
            once: true,
          });
        });
      const frame = document.createElement("iframe");
      const framed = settle(frame, "load", "error");
      frame.src = `${origin}/widget.html`;
      document.body.append(frame);
      const image = new Image();
      const pictured = settle(image, "load", "error");
      image.src = `${origin}/pixel.png`;
      const audio = document.createElement("audio");
      const heard = settle(audio, "loadedmetadata", "error");
      audio.src = `${origin}/sound.wav`;
      const fetched = await fetch(`${origin}/data.json`).then(
        (response) => response.text(),
        (error) => `failed: ${error}`,
      );
      return { frame: await framed, image: await pictured, audio: await heard, fetched };
    }, widgetsOrigin);
    assert.deepEqual(loaded, {
      frame: `${widgetsOrigin}/widget.html`,
      image: `${widgetsOrigin}/pixel.png`,
      audio: `${widgetsOrigin}/sound.wav`,
      fetched: '{"widget":true}',
    });
    const frame = page.frames().find((candidate) => candidate.url().startsWith(widgetsOrigin));
    assert.equal(await frame?.evaluate(() => document.body.textContent), "widget");
    for (const path of Object.keys(WIDGET_FILES)) {
      assert.ok(widgetRequests.includes(`${WIDGETS_HOST}:${widgets.address().port}${path}`), path);
    }
  } finally {
    await player.stop();
  }
});
