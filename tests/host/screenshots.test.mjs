// What the real program puts on the monitor, read back from the X server's pixels: solid colours
// at the places where the page's layout must put them, so a layout fault fails here.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  colour,
  makeHome,
  PUSH_OR_POLL_MS,
  screenshot,
  sleep,
  startDisplay,
  startPlayer,
  storeToken,
  waitFor,
  windowGeometry,
} from "./harness.mjs";

const run = promisify(execFile);
const BUCKET = "quorvia-produccion";
const W = 1280;
const H = 720;

const RGB = {
  negro: { r: 0, g: 0, b: 0 },
  rojo: { r: 255, g: 0, b: 0 },
  verde: { r: 0, g: 255, b: 0 },
  azul: { r: 0, g: 0, b: 255 },
  amarillo: { r: 255, g: 255, b: 0 },
  magenta: { r: 255, g: 0, b: 255 },
};

describe("the real program's screen", () => {
  let backend,
    display,
    home,
    app,
    driver,
    device,
    mediaDir,
    shots = 0;

  before(async () => {
    mediaDir = mkdtempSync(join(tmpdir(), "quorvia-screenshot-media-"));
    const ffmpeg = (...args) => run("ffmpeg", ["-v", "error", "-y", ...args]);
    await Promise.all([
      ffmpeg(
        "-filter_complex",
        "color=c=red:s=160x180[l];color=c=blue:s=160x180[r];[l][r]hstack",
        ...["-frames:v", "1", join(mediaDir, "mitades.png")],
      ),
      ffmpeg(
        "-f",
        "lavfi",
        "-i",
        "color=c=0x00ff00:s=16x16",
        "-frames:v",
        "1",
        join(mediaDir, "verde.png"),
      ),
      ffmpeg(
        ...["-f", "lavfi", "-i", "color=c=0xff00ff:s=320x180:d=1.5:r=25"],
        ...["-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"],
        join(mediaDir, "magenta.mp4"),
      ),
    ]);
    // The program is built against the dev backend's default ports.
    backend = await startDevBackend({ ...backendPorts, demoMedia: false });
    for (const [key, contentType] of [
      ["mitades.png", "image/png"],
      ["verde.png", "image/png"],
      ["magenta.mp4", "video/mp4"],
    ]) {
      backend.putObject(BUCKET, `pruebas/${key}`, { file: join(mediaDir, key), contentType });
    }
    display = await startDisplay();
    home = makeHome();
    const token = `tok-${randomUUID()}`;
    device = backend.createDevice({ nombre: "pantalla", dspToken: token });
    await storeToken(home, token);
    app = await startPlayer(display, home);
    driver = await attachDriver(app.inspectorPort);
    // The player asks for kiosk mode when it starts: the window then covers the monitor.
    await waitFor("the window to cover the monitor", async () => {
      const g = await windowGeometry(display, app.windowId);
      return g.x === 0 && g.y === 0 && g.width === W && g.height === H;
    });
    // The tests change content by push: one sent before the channel is up would be lost until
    // the next poll.
    await waitFor("the realtime channel", () => backend.socketCount(device.dspUuid) > 0);
  });

  after(async () => {
    await driver?.stop();
    app?.player.kill();
    await display?.stop();
    await backend?.stop();
    await home?.remove();
    if (mediaDir) rmSync(mediaDir, { recursive: true, force: true });
  });

  /** Assigns content with all the settings these tests look at; the backend pushes the change. */
  function show(assignment, settings = {}) {
    backend.assign(device.dspUuid, assignment);
    backend.updateSettings(device.dspUuid, {
      orientacion: "horizontal",
      modoAjuste: "estirar",
      mostrarBadgeVersion: false,
      ...settings,
    });
  }

  const item = (key, tipo, extra = {}) => ({
    mulUuid: randomUUID(),
    bucket: BUCKET,
    path: "pruebas",
    key,
    nombre: key,
    tipo,
    orden: 0,
    ...extra,
  });

  const near = (a, b) => ["r", "g", "b"].every((c) => Math.abs(a[c] - b[c]) <= 40);

  /**
   * Waits until every point shows its colour: [name, x, y] as fractions of the monitor, each
   * sampled over a small square.
   */
  // Each change is pushed; one that came while a content check ran shows at the next one.
  async function expectColours(points, { timeoutMs = PUSH_OR_POLL_MS } = {}) {
    const deadline = Date.now() + timeoutMs;
    let seen;
    do {
      const shot = await screenshot(display, join(home.root, `shot-${(shots += 1)}.png`));
      seen = await Promise.all(
        points.map(async ([name, fx, fy]) => {
          const got = await colour(shot, { x: fx * W - 8, y: fy * H - 8, width: 16, height: 16 });
          return { name, at: [fx, fy], got, ok: near(got, RGB[name]) };
        }),
      );
      if (seen.every((point) => point.ok)) return shot;
      await sleep(100);
    } while (Date.now() < deadline);
    assert.fail(`colours on screen: ${JSON.stringify(seen.filter((point) => !point.ok))}`);
  }

  test("a playlist image covers the monitor the right way round", async () => {
    show({ tipo: "playlist", items: [item("mitades.png", "imagen", { duracionSeg: 600 })] });
    await expectColours([
      ["rojo", 0.05, 0.05],
      ["rojo", 0.25, 0.5],
      ["rojo", 0.45, 0.95],
      ["azul", 0.55, 0.05],
      ["azul", 0.75, 0.5],
      ["azul", 0.95, 0.95],
    ]);
  });

  test("vertical_90 shows the page a quarter turn clockwise, the version badge in the physical corner", async () => {
    show(
      { tipo: "playlist", items: [item("mitades.png", "imagen", { duracionSeg: 600 })] },
      { orientacion: "vertical_90", mostrarBadgeVersion: true },
    );
    // The page's left half (red) comes to the top of the monitor.
    const shot = await expectColours([
      ["rojo", 0.05, 0.05],
      ["rojo", 0.5, 0.25],
      ["rojo", 0.95, 0.45],
      ["azul", 0.05, 0.55],
      ["azul", 0.5, 0.75],
      ["azul", 0.3, 0.95],
    ]);
    // "v0.2.0", white on dark glass, at the bottom-right of the monitor: over plain blue (0, 0,
    // 255) the glass darkens the blue and the text adds grey.
    const badge = await colour(shot, { x: W - 70, y: H - 30, width: 55, height: 18 });
    assert.ok(badge.b < 200 && badge.r > 20 && badge.g > 20, `the badge: ${JSON.stringify(badge)}`);
  });

  test("a scene page puts each widget in its box, the later of equal depths in front", async () => {
    const box = (x, y, w, h, extra) => ({ x, y, w, h, ...extra });
    const panel = (colorFondo, x, y, w, h, z) => ({
      tipo: "texto",
      texto: "",
      colorFondo,
      ...box(x, y, w, h),
      z,
    });
    show({
      tipo: "escenario",
      paginas: [
        {
          orden: 0,
          avanceManual: true,
          widgets: [
            panel("#ff0000", 0.05, 0.1, 0.3, 0.3),
            {
              tipo: "imagen",
              ajuste: "estirar",
              media: { mulUuid: randomUUID(), bucket: BUCKET, path: "pruebas", key: "verde.png" },
              ...box(0.5, 0.1, 0.4, 0.3),
            },
            panel("#0000ff", 0.1, 0.6, 0.5, 0.3, 1),
            panel("#ffff00", 0.4, 0.5, 0.3, 0.3, 1),
          ],
        },
      ],
    });
    await expectColours([
      ["rojo", 0.07, 0.12],
      ["rojo", 0.33, 0.38],
      ["verde", 0.52, 0.12],
      ["verde", 0.88, 0.38],
      ["azul", 0.25, 0.75],
      ["amarillo", 0.65, 0.55],
      ["amarillo", 0.5, 0.7],
      ["negro", 0.03, 0.5],
      ["negro", 0.45, 0.3],
      ["negro", 0.95, 0.95],
    ]);
  });

  test("a one-video playlist plays its video again each time it ends", async () => {
    // Heard by id on the document: each pass plays in the twin that loaded the clip ahead.
    await driver.execute(`
      window.__eventos = [];
      for (const name of ["playing", "ended", "error"]) {
        document.addEventListener(name, (event) => {
          if (event.target.id === "video") __eventos.push(name);
        }, true);
      }
      done(true);`);
    show({ tipo: "playlist", items: [item("magenta.mp4", "video")] });
    const events = () => driver.execute(`done(__eventos)`);
    // The second play, seen on the monitor while it runs.
    await waitFor("a second play", async () => {
      const seen = await events();
      return seen.filter((e) => e === "ended").length === 1 && seen.at(-1) === "playing";
    });
    await expectColours([
      ["magenta", 0.5, 0.5],
      ["magenta", 0.1, 0.1],
    ]);
    await waitFor(
      "a third play",
      async () => (await events()).filter((e) => e === "playing").length >= 3,
    );
    assert.deepEqual((await events()).slice(0, 5), [
      "playing",
      "ended",
      "playing",
      "ended",
      "playing",
    ]);
  });
});
