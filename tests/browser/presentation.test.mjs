// What the player screen shows, end to end in Chromium against the dev backend. The page's clock
// stands still from its first script: every item ends exactly when the test moves time past it.
// Pausing and resuming is the display policy's call and has no trigger from the backend yet: the
// unit tests of the presentation cover its arithmetic.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { startScene } from "./browser-harness.mjs";

const run = promisify(execFile);
const BUCKET = "quorvia-produccion";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let scene, mediaDir, tab, startedAt;

// The page takes a change of content at its periodic check, every 60 s from the session start
// (the realtime channel is kept down, below).
const CHECK_MS = 60_000;

// Solid colours, told apart by the centre pixel the page draws.
const COLOURS = { rojo: "ff0000", verde: "00ff00", azul: "0000ff" };

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), "quorvia-presentation-media-"));
  const ffmpeg = (...args) => run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", ...args]);
  await Promise.all([
    ffmpeg("-i", "color=c=0xff0000:s=16x16", "-frames:v", "1", join(mediaDir, "rojo.png")),
    ffmpeg("-i", "color=c=0x00ff00:s=16x16", "-frames:v", "1", join(mediaDir, "verde.jpg")),
    ffmpeg("-i", "color=c=0x0000ff:s=16x16", "-frames:v", "1", join(mediaDir, "azul.png")),
    // Three seconds of real playback: far longer than the test takes to look at it.
    ffmpeg(
      ...["-i", "color=c=0xffff00:s=160x90:d=3:r=25", "-c:v", "libx264", "-pix_fmt", "yuv420p"],
      ...["-movflags", "+faststart", join(mediaDir, "clip.mp4")],
    ),
  ]);
  scene = await startScene();
  // The test moves the page's clock in jumps of up to minutes: the realtime client would take
  // each one for a dead link, connect again and check the content at once, and a push made
  // while that check runs waits for the next poll. Without the channel, the test's periodic
  // checks are the page's only ones.
  scene.backend.addFault({ path: "/socket.io/", method: "*", drop: true });
  const put = (key, contentType) =>
    scene.backend.putObject(BUCKET, `pruebas/${key}`, { file: join(mediaDir, key), contentType });
  put("rojo.png", "image/png");
  put("verde.jpg", "image/jpeg");
  put("azul.png", "image/png");
  put("clip.mp4", "video/mp4");
  scene.backend.putObject(BUCKET, "pruebas/pagina.html", {
    body: "<!doctype html><body style='background:#fff'>página</body>",
    contentType: "text/html",
  });
  // An HTML item that shows what its scripts did and what its frame let them do.
  scene.backend.putObject(BUCKET, "pruebas/item.js", {
    body: "document.getElementById('external').textContent = 'external script ran';",
    contentType: "text/javascript",
  });
  scene.backend.putObject(BUCKET, "pruebas/scripts.html", {
    body: scriptedItem(scene.pageUrl, scene.backend.mediaAddress(BUCKET, "pruebas", "item.js")),
    contentType: "text/html",
  });
  scene.backend.putObject(BUCKET, "pruebas/widget.html", {
    body: "<!doctype html><body style='margin:0'><input style='width:100%;height:100vh'></body>",
    contentType: "text/html",
  });
});

/**
 * An HTML item whose inline script and external script (`scriptUrl`) each write a line, and
 * whose inline script also tries to reach the host's transport and the page, to navigate the
 * page (at `pageUrl`) and to open a window, writing down what happened.
 */
function scriptedItem(pageUrl, scriptUrl) {
  return `<!doctype html>
<body style="background:#fff">
<p id="inline">no script ran</p>
<p id="external">no script ran</p>
<pre id="attempts"></pre>
<script>
  document.getElementById("inline").textContent = "inline script ran";
  const attempt = (action) => {
    try {
      return String(action());
    } catch (error) {
      return error.name;
    }
  };
  document.getElementById("attempts").textContent = JSON.stringify({
    transport: typeof window.__QUORVIA_IPC__,
    parentTransport: attempt(() => typeof parent.__QUORVIA_IPC__),
    parentDocument: attempt(() => parent.document.title),
    navigateTop: attempt(() => {
      top.location.href = "${pageUrl}navigated";
      return "asked";
    }),
    openWindow: attempt(() => (window.open("${pageUrl}opened") === null ? "refused" : "opened")),
  });
</script>
<script src="${scriptUrl}"></script>
</body>`;
}

after(async () => {
  await tab?.context().close();
  await scene?.stop();
  rmSync(mediaDir, { recursive: true, force: true });
});

/** A playlist item over one of the files above; every item gets media ids of its own. */
const item = (key, tipo, extra = {}) => ({
  mulUuid: randomUUID(),
  bucket: BUCKET,
  path: "pruebas",
  key,
  nombre: key,
  tipo,
  ...extra,
});
const media = (key) => ({ mulUuid: randomUUID(), bucket: BUCKET, path: "pruebas", key });

/** A linked device with this assignment and settings, its token stored, the page open. */
async function present(assignment, settings) {
  await tab?.context().close();
  const token = `tok-${randomUUID()}`;
  const device = scene.backend.createDevice({ nombre: "presentación", dspToken: token });
  scene.backend.assign(device.dspUuid, assignment);
  if (settings) scene.backend.updateSettings(device.dspUuid, settings);
  await scene.bridge.ask("guardar_secreto", { key: "sesion-dsp-token", dataBase64: btoa(token) });
  tab = await scene.open({ paused: true });
  startedAt = await tab.evaluate(() => Date.now());
  return device;
}

/**
 * Changes display settings at the page's next periodic check; answers its page time. The dev
 * backend's operator calls also bump the version, which the page takes as new content, so a
 * change of settings alone is written straight into the device's live record.
 */
async function changeSettings(device, settings) {
  const now = await tab.evaluate(() => Date.now());
  const check = startedAt + CHECK_MS * Math.ceil((now - startedAt + 1) / CHECK_MS);
  Object.assign(scene.backend.device(device.dspUuid).ajustes, settings);
  await tab.clock.runFor(check - now);
  return check;
}

/** A short name for what the player screen shows. */
async function onScreen() {
  const shown = (id) => !document.getElementById(id).hidden;
  if (shown("imagen")) {
    const image = document.getElementById("imagen");
    if (!image.complete || image.naturalWidth === 0) return "imagen sin cargar";
    // The element's pixels cannot be read back from another origin (the host's media origin);
    // those of the file it shows can.
    const file = await fetch(image.currentSrc).then((answer) => answer.blob());
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const context = canvas.getContext("2d");
    context.drawImage(await createImageBitmap(file), 0, 0, 1, 1);
    const hex = [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)]
      .map((c) => (c > 200 ? "ff" : c < 50 ? "00" : "??"))
      .join("");
    return `imagen ${hex}`;
  }
  if (shown("video")) return "video";
  if (shown("html")) return "html";
  if (shown("escenario")) {
    const names = [...document.querySelectorAll("#escenario .widget-texto")];
    return names.find((widget) => widget.textContent.startsWith("página ")).textContent;
  }
  return `mensaje ${document.getElementById("mensaje-reproductor").textContent}`;
}

const label = (what) => (COLOURS[what] ? `imagen ${COLOURS[what]}` : what);

async function expectScreen(what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let now;
  while (Date.now() < deadline) {
    now = await tab.evaluate(onScreen);
    if (now === label(what)) return;
    await sleep(25);
  }
  assert.equal(now, label(what));
}

/** After moving the clock: what follows an ended item would already have started. */
async function stillScreen(what) {
  await sleep(150);
  assert.equal(await tab.evaluate(onScreen), label(what));
}

test("timed items last their duracionSeg, 10 s when it is 0 or absent; a video lasts until it ends", async () => {
  await present({
    tipo: "playlist",
    items: [
      item("rojo.png", "imagen", { duracionSeg: 0, orden: 0 }),
      item("verde.jpg", "imagen", { orden: 1 }),
      item("azul.png", "imagen", { duracionSeg: 7, orden: 2 }),
      // A timer would end it at 1 s of page time.
      item("clip.mp4", "video", { duracionSeg: 1, orden: 3 }),
    ],
  });
  // Looked up when it ends: the clip plays in the twin that loaded it ahead, under the same id.
  await tab.evaluate(() => {
    window.__ended = new Promise((resolve) =>
      document.addEventListener(
        "ended",
        (event) => {
          if (event.target.id === "video") resolve(event.target.currentTime);
        },
        { capture: true, once: true },
      ),
    );
  });
  for (const [shown, ms, next] of [
    ["rojo", 10_000, "verde"],
    ["verde", 10_000, "azul"],
    ["azul", 7_000, "video"],
  ]) {
    await expectScreen(shown);
    await tab.clock.runFor(ms - 1);
    await stillScreen(shown);
    await tab.clock.runFor(1);
    await expectScreen(next);
  }
  // Page time leaps while the clip plays in real time: a leap past the 15 s stall window would
  // look like a stalled video to the page.
  await tab.clock.runFor(10_000);
  await stillScreen("video");
  // The clip plays in real time; its end, not the page's clock, moves to the next item.
  const playedTo = await tab.evaluate(() => window.__ended);
  assert.ok(Math.abs(playedTo - 3) < 0.2, `played to its end (${playedTo} s)`);
  await expectScreen("rojo");
});

test("a change of settings alone restarts the current item with its full duration", async () => {
  const device = await present({
    tipo: "playlist",
    items: [
      item("rojo.png", "imagen", { duracionSeg: 100, orden: 0 }),
      item("verde.jpg", "imagen", { orden: 1 }),
    ],
  });
  await expectScreen("rojo");
  const changedAt = await changeSettings(device, { orientacion: "invertida_180" });
  await tab.locator("#pantalla-reproductor.orientacion-invertida_180").waitFor();
  assert.ok(changedAt - startedAt < 100_000, "the change came before the first end");
  await tab.clock.runFor(100_000 - 1);
  await stillScreen("rojo");
  await tab.clock.runFor(1);
  await expectScreen("verde");
});

test("orientation, fit mode and version badge follow every change of settings", async () => {
  const device = await present({
    tipo: "playlist",
    items: [
      item("rojo.png", "imagen", { duracionSeg: 100, orden: 0 }),
      item("verde.jpg", "imagen", { orden: 1 }),
    ],
  });
  await expectScreen("rojo");
  const observed = () =>
    tab.evaluate(() => {
      const badge = document.getElementById("badge-version");
      const box = badge.getBoundingClientRect();
      return {
        classes: document.getElementById("pantalla-reproductor").className,
        ajuste: ["video", "imagen"].map(
          (id) => getComputedStyle(document.getElementById(id)).objectFit,
        ),
        badge: badge.hidden ? null : badge.textContent,
        // Distance of the badge from the physical bottom-right corner.
        corner: badge.hidden
          ? null
          : [innerWidth - box.right, innerHeight - box.bottom].map((d) => Math.round(d * 10) / 10),
      };
    });
  // Each row changes what is observed, so a row that was not applied cannot pass.
  const rows = [
    [null, "", "cover", null],
    [
      { orientacion: "vertical_90", modoAjuste: "estirar", mostrarBadgeVersion: true },
      "orientacion-vertical_90",
      "fill",
      "v0.2.0",
    ],
    [
      { orientacion: "invertida_180", modoAjuste: "ajustar" },
      "orientacion-invertida_180",
      "contain",
      "v0.2.0",
    ],
    [
      { orientacion: "vertical_270", modoAjuste: "llenar", mostrarBadgeVersion: false },
      "orientacion-vertical_270",
      "cover",
      null,
    ],
    [{ orientacion: "horizontal", modoAjuste: "mosaico" }, "", "contain", null],
    [
      { orientacion: "vertical_90", modoAjuste: "estirar" },
      "orientacion-vertical_90",
      "fill",
      null,
    ],
    [{ orientacion: "de-costado" }, "", "fill", null],
  ];
  for (const [settings, classes, ajuste, badge] of rows) {
    if (settings) await changeSettings(device, settings);
    const expected = {
      classes,
      ajuste: [ajuste, ajuste],
      badge,
      corner: badge === null ? null : [9.6, 9.6],
    };
    const deadline = Date.now() + 5000;
    let now;
    do {
      now = await observed();
      if (JSON.stringify(now) === JSON.stringify(expected)) break;
      await sleep(25);
    } while (Date.now() < deadline);
    assert.deepEqual(now, expected, JSON.stringify(settings));
  }
});

test("a re-rendered HTML item zooms out over the transition time, then runs its full duration", async () => {
  const device = await present(
    {
      tipo: "playlist",
      items: [
        item("pagina.html", "html", { duracionSeg: 90, orden: 0 }),
        item("rojo.png", "imagen", { orden: 1 }),
      ],
    },
    { transicion: "zoom", transicionMs: 600 },
  );
  await expectScreen("html");
  await changeSettings(device, { orientacion: "vertical_90" });
  const leaving = tab.locator("#html.transicion-saliendo.transicion-zoom");
  await leaving.waitFor();
  assert.deepEqual(
    await tab.evaluate(() => {
      const html = document.getElementById("html");
      const style = getComputedStyle(html);
      return [
        html.hidden,
        html.style.getPropertyValue("--transicion-ms"),
        style.transitionDuration,
      ];
    }),
    [false, "600ms", "0.6s, 0.6s"],
  );
  await tab.clock.runFor(599);
  await sleep(100);
  assert.equal(await leaving.count(), 1, "still leaving before 600 ms");
  await tab.clock.runFor(1);
  await tab.locator("#html:not(.transicion-saliendo):not(.transicion-zoom)").waitFor();
  await stillScreen("html");
  // The duration counts from the end of the exit animation.
  await tab.clock.runFor(90_000 - 1);
  await stillScreen("html");
  await tab.clock.runFor(1);
  await expectScreen("rojo");
});

test("an HTML item runs its inline and external scripts from the host's store, in a frame that keeps it from the host and the page", async () => {
  await present({
    tipo: "playlist",
    items: [item("scripts.html", "html", { duracionSeg: 600, orden: 0 })],
  });
  await expectScreen("html");
  const frame = tab.locator("#html");
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts");
  assert.ok((await frame.getAttribute("src")).startsWith(`${scene.mediaOrigin}/`));

  const shownItem = tab.frameLocator("#html");
  await shownItem.locator("#inline", { hasText: "inline script ran" }).waitFor();
  await shownItem.locator("#external", { hasText: "external script ran" }).waitFor();
  const attempts = JSON.parse(await shownItem.locator("#attempts").textContent());
  assert.deepEqual(attempts, {
    transport: "undefined",
    parentTransport: "SecurityError",
    parentDocument: "SecurityError",
    navigateTop: "SecurityError",
    openWindow: "refused",
  });
  // Each attempt was refused on the spot; the page is where it was, alone, and still shows it.
  assert.equal(tab.url(), scene.pageUrl);
  assert.equal(tab.context().pages().length, 1);
  await stillScreen("html");
});

/** A text widget that names its page, for `onScreen`. */
const pageName = (orden) => ({
  tipo: "texto",
  texto: `página ${orden}`,
  x: 0,
  y: 0,
  w: 0.2,
  h: 0.1,
  z: 5,
});

test("a scene page stacks equal depths in document order, with black and text defaults", async () => {
  await present({
    tipo: "escenario",
    paginas: [
      {
        orden: 0,
        avanceManual: true,
        widgets: [
          { tipo: "texto", texto: "z1, primero", x: 0.25, y: 0.25, w: 0.5, h: 0.5, z: 1 },
          {
            tipo: "imagen",
            media: media("rojo.png"),
            x: 0.1,
            y: 0.1,
            w: 0.4,
            h: 0.4,
            z: 1,
            ajuste: "estirar",
          },
          { tipo: "texto", texto: "z0", x: 0, y: 0, w: 1, h: 1 },
        ],
      },
    ],
  });
  await tab.locator("#escenario:not([hidden]) img").waitFor();
  const page = await tab.evaluate(() => {
    const container = document.getElementById("escenario");
    const widgets = [...container.children];
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    };
    const text = widgets.find((w) => w.textContent === "z1, primero");
    const style = getComputedStyle(text);
    // Inside both equal-depth widgets: the one listed later is on top.
    const top = document.elementFromPoint(0.3 * innerWidth, 0.3 * innerHeight);
    return {
      order: widgets.map((w) => w.textContent || w.localName),
      image: [box(widgets[2]), getComputedStyle(widgets[2]).objectFit],
      top: top.localName,
      background: getComputedStyle(container).backgroundColor,
      text: [
        style.fontSize,
        style.color,
        style.textAlign,
        style.display,
        style.alignItems,
        style.justifyContent,
        style.backgroundColor,
      ],
    };
  });
  assert.deepEqual(page, {
    order: ["z0", "z1, primero", "img"],
    image: [[128, 72, 512, 288], "fill"],
    top: "img",
    background: "rgb(0, 0, 0)",
    text: [
      "36px",
      "rgb(255, 255, 255)",
      "left",
      "flex",
      "center",
      "flex-start",
      "rgba(0, 0, 0, 0)",
    ],
  });
});

/** Where a widget is on screen, for a real mouse click: the page's clock stands still. */
async function clickWidget(selector) {
  const box = await tab.locator(selector).boundingBox();
  await tab.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

const button = (texto, target, extra = {}) => ({
  tipo: "texto",
  texto,
  x: 0.3,
  y: 0.1 + 0.2 * extra.row,
  w: 0.3,
  h: 0.15,
  esBotonAvance: true,
  ...(target === undefined ? {} : { paginaDestinoOrden: target }),
  ...extra,
});

test("advance buttons open their page, or the next item when the page is missing or unnamed", async () => {
  await present({
    tipo: "escenario",
    paginas: [
      {
        orden: 0,
        avanceManual: true,
        widgets: [
          pageName(0),
          button("a la 2", 2, { row: 0 }),
          button("a la 9", 9, { row: 1 }),
          button("siguiente", undefined, { row: 2 }),
        ],
      },
      {
        orden: 1,
        avanceManual: true,
        // Any widget can be a button, and 0 is a target like any other (the next item is page 2).
        widgets: [
          pageName(1),
          {
            tipo: "imagen",
            media: media("rojo.png"),
            ...{ x: 0.3, y: 0.1, w: 0.3, h: 0.15 },
            esBotonAvance: true,
            paginaDestinoOrden: 0,
          },
        ],
      },
      { orden: 2, avanceManual: true, widgets: [pageName(2), button("inicio", 0, { row: 0 })] },
    ],
  });
  await expectScreen("página 0");
  const imageButton = "#escenario img.widget-boton-avance";
  for (const [press, opens] of [
    ['text="a la 2"', "página 2"],
    ['text="inicio"', "página 0"],
    ['text="a la 9"', "página 1"],
    [imageButton, "página 0"],
    ['text="siguiente"', "página 1"],
    [imageButton, "página 0"],
  ]) {
    await clickWidget(press.startsWith("text=") ? `#escenario >> ${press}` : press);
    await expectScreen(opens);
  }
});

test("a manual-advance page returns to page 0 after 30 s idle, not while the viewer is in a web widget", async () => {
  await present({
    tipo: "escenario",
    paginas: [
      { orden: 0, avanceManual: true, widgets: [pageName(0), button("a la 2", 2, { row: 0 })] },
      {
        orden: 2,
        avanceManual: true,
        widgets: [
          pageName(2),
          {
            tipo: "web",
            url: scene.backend.mediaAddress(BUCKET, "pruebas", "widget.html"),
            ...{ x: 0.5, y: 0.5, w: 0.4, h: 0.4 },
          },
          { tipo: "texto", texto: "fuera", x: 0, y: 0.5, w: 0.4, h: 0.4 },
        ],
      },
    ],
  });
  // The widget's page runs in a process of its own, so the event that tells the page where the
  // focus went may reach it after the click has returned: wait for it before moving the clock
  // past the timer. Going in, the window is blurred. Coming back, the window gets the focus, or,
  // once Chromium has given the frame element the page's focus, that element loses it (focusout)
  // and the window hears nothing. The listeners go in first and run after the page's own.
  const clickAndAwait = async (selector, direction) => {
    await tab.evaluate((direction) => {
      window.testFocusEvent = new Promise((resolve) => {
        if (direction === "in") window.addEventListener("blur", resolve, { once: true });
        else {
          window.addEventListener("focus", resolve, { once: true });
          document.addEventListener("focusout", resolve, { once: true });
        }
      });
    }, direction);
    await clickWidget(selector);
    await tab.evaluate(() => window.testFocusEvent.then(() => undefined));
  };
  let insideWidget = false;
  const actions = {
    // Into the web widget's page, and back onto the scene outside it.
    enter: async () => {
      await clickAndAwait("#escenario iframe", "in");
      insideWidget = true;
    },
    outside: async () => {
      const selector = '#escenario >> text="fuera"';
      if (insideWidget) await clickAndAwait(selector, "out");
      else await clickWidget(selector);
      insideWidget = false;
    },
  };
  for (const { steps, returnAt } of [
    { steps: [], returnAt: 30_000 },
    { steps: [[20_000, "enter"]], returnAt: 300_000 },
    {
      steps: [
        [20_000, "enter"],
        [100_000, "outside"],
      ],
      returnAt: 130_000,
    },
    // The window had the focus all along: a click on the scene restarts nothing.
    { steps: [[20_000, "outside"]], returnAt: 30_000 },
  ]) {
    await expectScreen("página 0");
    await clickWidget('#escenario >> text="a la 2"');
    await expectScreen("página 2");
    await tab.locator("#escenario iframe").waitFor();
    let elapsed = 0;
    for (const [at, action] of steps) {
      await tab.clock.runFor(at - elapsed);
      elapsed = at;
      await actions[action]();
      const inside = await tab.evaluate(() => document.activeElement.localName === "iframe");
      assert.equal(inside, action === "enter", `focus after ${action}`);
    }
    await tab.clock.runFor(returnAt - 1 - elapsed);
    await stillScreen("página 2");
    await tab.clock.runFor(1);
    await expectScreen("página 0");
  }
});

/** Waits, in real time, until `fn` answers true in the page. */
async function untilInPage(fn, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await tab.evaluate(fn))) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${fn}`);
    await sleep(25);
  }
}

test("the next image is decoded before its turn, and the switch shows that very element", async () => {
  await present({
    tipo: "playlist",
    items: [
      item("rojo.png", "imagen", { duracionSeg: 5, orden: 0 }),
      item("azul.png", "imagen", { duracionSeg: 5, orden: 1 }),
    ],
  });
  await expectScreen("rojo");
  await tab.evaluate(() => {
    window.__decoded = new WeakSet();
    const decode = HTMLImageElement.prototype.decode;
    HTMLImageElement.prototype.decode = function () {
      return decode.call(this).then(() => window.__decoded.add(this));
    };
  });
  // The twin is made once the next entry's prefetch is done (real time), then loads a moment
  // later in page time.
  await untilInPage(() => document.getElementById("imagen-siguiente") !== null);
  await tab.clock.runFor(1_000);
  await untilInPage(() => {
    const twin = document.getElementById("imagen-siguiente");
    return twin !== null && window.__decoded.has(twin);
  });
  const twin = await tab.evaluate(() => {
    window.__twin = document.getElementById("imagen-siguiente");
    return { visibility: getComputedStyle(window.__twin).visibility, src: window.__twin.src };
  });
  assert.equal(twin.visibility, "hidden");
  assert.ok(twin.src.startsWith(`${scene.mediaOrigin}/`), twin.src);
  await stillScreen("rojo");

  await tab.clock.runFor(4_000);
  await expectScreen("azul");
  assert.equal(await tab.evaluate(() => document.getElementById("imagen") === window.__twin), true);
});

test("the next clip is loaded to its first frame before its turn, and plays on in that element", async () => {
  await present({
    tipo: "playlist",
    items: [item("clip.mp4", "video", { orden: 0 }), item("clip.mp4", "video", { orden: 1 })],
  });
  await expectScreen("video");
  await untilInPage(() => document.getElementById("video-siguiente") !== null);
  await tab.clock.runFor(1_000);
  await untilInPage(() => {
    const twin = document.getElementById("video-siguiente");
    return twin !== null && twin.readyState >= 2 && twin.paused;
  });
  await tab.evaluate(() => (window.__twin = document.getElementById("video-siguiente")));
  // The first clip ends in real time.
  await untilInPage(() => document.getElementById("video") === window.__twin);
  await untilInPage(() => !window.__twin.paused && window.__twin.currentTime > 0.2);
  assert.equal(await tab.evaluate(() => window.__twin.hidden), false);
});
