// Media with sound on the real program, on a machine without an audio device: nobody touches an
// unattended screen, so audio items and videos with sound must start by themselves and play to
// their end (silently here), and a scene's video widget must loop its whole clip, pass after pass.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  attachDriver,
  backendPorts,
  framebufferReader,
  makeHome,
  PUSH_OR_POLL_MS,
  sleep,
  startDisplay,
  startPlayer,
  storeToken,
  waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const BUCKET = "quorvia-produccion";
const W = 1280;
const H = 720;

// The loop clip, six seconds with a tone under it: a second of each colour, and a white mark on
// its last frames that only a pass played to its end shows.
const SEQUENCE = [
  ["rojo", "0xff0000", 1, { r: 255, g: 0, b: 0 }],
  ["verde", "0x00ff00", 1, { r: 0, g: 255, b: 0 }],
  ["azul", "0x0000ff", 1, { r: 0, g: 0, b: 255 }],
  ["amarillo", "0xffff00", 1, { r: 255, g: 255, b: 0 }],
  ["magenta", "0xff00ff", 1, { r: 255, g: 0, b: 255 }],
  ["cian", "0x00ffff", 0.8, { r: 0, g: 255, b: 255 }],
  ["blanco", "0xffffff", 0.2, { r: 255, g: 255, b: 255 }],
];
const COLOUR_NAMES = SEQUENCE.map(([name]) => name);

async function makeMedia(dir) {
  const ffmpeg = (...args) => run("ffmpeg", ["-v", "error", "-y", ...args]);
  const h264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"];
  const aac = ["-c:a", "aac", "-movflags", "+faststart", "-shortest"];
  const colours = SEQUENCE.map(([, hex, d], i) => `color=c=${hex}:s=320x180:r=25:d=${d}[c${i}]`);
  const joined = `${SEQUENCE.map((_, i) => `[c${i}]`).join("")}concat=n=${SEQUENCE.length}[v]`;
  await Promise.all([
    ffmpeg(
      ...["-f", "lavfi", "-i", "color=c=0x1d4ed8:s=320x180", "-frames:v", "1"],
      join(dir, "imagen.png"),
    ),
    ffmpeg(
      ...["-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:d=5"],
      ...["-c:a", "libmp3lame", "-b:a", "128k"],
      join(dir, "tono.mp3"),
    ),
    ffmpeg(
      ...["-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6"],
      ...["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=6"],
      ...h264,
      ...aac,
      join(dir, "clip.mp4"),
    ),
    ffmpeg(
      ...["-filter_complex", [...colours, joined].join(";")],
      ...["-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000:d=6"],
      ...["-map", "[v]", "-map", "0:a"],
      ...h264,
      ...aac,
      join(dir, "colores.mp4"),
    ),
  ]);
}

/** The name of the sequence colour a pixel shows, or null for anything else. */
function colourName(pixel) {
  const found = SEQUENCE.find(([, , , rgb]) =>
    ["r", "g", "b"].every((c) => Math.abs(pixel[c] - rgb[c]) <= 60),
  );
  return found ? found[0] : null;
}

/** The runs of sequence colours seen from the first red on, cut into passes where red comes back. */
function passes(samples) {
  const cut = [];
  for (const name of samples) {
    if (name === COLOUR_NAMES[0] && cut.at(-1)?.at(-1) !== name) cut.push([]);
    if (name !== null && cut.length > 0 && cut.at(-1).at(-1) !== name) cut.at(-1).push(name);
  }
  return cut;
}

describe("media with sound on the real program, without an audio device", () => {
  let backend, display, home, app, driver, device, mediaDir;

  before(async () => {
    mediaDir = mkdtempSync(join(tmpdir(), "quorvia-media-"));
    await makeMedia(mediaDir);
    backend = await startDevBackend({ ...backendPorts, demoMedia: false });
    for (const [key, contentType] of [
      ["imagen.png", "image/png"],
      ["tono.mp3", "audio/mpeg"],
      ["clip.mp4", "video/mp4"],
      ["colores.mp4", "video/mp4"],
    ]) {
      backend.putObject(BUCKET, `medios/${key}`, { file: join(mediaDir, key), contentType });
    }
    display = await startDisplay({ framebuffer: true });
    home = makeHome();
    // No sound server and no ALSA device, whatever this machine has.
    const alsaConfig = join(home.root, "asound.conf");
    writeFileSync(alsaConfig, "");
    Object.assign(home.env, {
      ALSA_CONFIG_PATH: alsaConfig,
      PULSE_SERVER: `unix:${join(home.root, "no-pulse")}`,
      PIPEWIRE_REMOTE: join(home.root, "no-pipewire"),
    });
    const token = `tok-${randomUUID()}`;
    device = backend.createDevice({ nombre: "pantalla", dspToken: token });
    await storeToken(home, token);
    app = await startPlayer(display, home);
    driver = await attachDriver(app.inspectorPort);
    // Content changes by push: one sent before the channel is up would wait for the next poll.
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

  const media = (key) => ({ mulUuid: randomUUID(), bucket: BUCKET, path: "medios", key });

  test("a playlist of an image, an MP3 and a video with sound loops through all three", async () => {
    // Heard by id on the document: a clip plays in the twin that loaded it ahead, under that id.
    await driver.execute(`
      window.__eventos = [];
      for (const name of ["ended", "error"]) {
        document.addEventListener(name, (event) => {
          const id = event.target.id;
          if (id === "video" || id === "audio") __eventos.push(id + " " + name);
        }, true);
      }
      done(true);`);
    const items = [
      { ...media("imagen.png"), nombre: "imagen", tipo: "imagen", duracionSeg: 1, orden: 0 },
      { ...media("tono.mp3"), nombre: "tono", tipo: "audio", orden: 1 },
      { ...media("clip.mp4"), nombre: "clip", tipo: "video", orden: 2 },
    ];
    backend.assign(device.dspUuid, { tipo: "playlist", items });

    // Proof of play comes only from items that played; twice each is more than one round.
    const reported = () => backend.device(device.dspUuid).reproducciones.map((r) => r.mulUuid);
    await waitFor(
      "every item to be reported twice",
      () => items.every(({ mulUuid }) => reported().filter((id) => id === mulUuid).length >= 2),
      { timeoutMs: PUSH_OR_POLL_MS + 60_000 },
    );
    const eventos = await driver.execute(`done(__eventos)`);
    assert.ok(eventos.filter((e) => e === "audio ended").length >= 2, eventos.join(", "));
    assert.ok(eventos.filter((e) => e === "video ended").length >= 2, eventos.join(", "));
    assert.deepEqual(
      eventos.filter((e) => e.endsWith("error")),
      [],
    );
    assert.doesNotMatch(app.player.output(), /play\(\) ERROR/);
  });

  test("a scene's video widget with sound plays, looping its whole clip pass after pass", async () => {
    // From a screen without content, the sampling sees the clip's first frame.
    backend.assign(device.dspUuid, { tipo: "ninguna" });
    await waitFor(
      "the screen without content",
      () =>
        driver.execute(
          `done(document.getElementById("mensaje-reproductor").textContent.includes("Televisor vinculado"))`,
        ),
      { timeoutMs: PUSH_OR_POLL_MS },
    );
    const screen = framebufferReader(display.framebuffer);
    const samples = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        samples.push(colourName(screen.read(W / 2, H / 2)));
        await sleep(20);
      }
    })();
    backend.assign(device.dspUuid, {
      tipo: "escenario",
      paginas: [
        {
          orden: 0,
          avanceManual: true,
          widgets: [
            {
              tipo: "video",
              silenciado: false,
              ajuste: "estirar",
              ...{ x: 0, y: 0, w: 1, h: 1 },
              media: media("colores.mp4"),
            },
          ],
        },
      ],
    });
    try {
      // Three passes, the third followed by the next one's start.
      await waitFor("three passes of the clip", () => passes(samples).length >= 4, {
        timeoutMs: PUSH_OR_POLL_MS + 60_000,
      });
      const widget = await driver.execute(`
        const video = document.querySelector("#escenario video");
        done({ muted: video.muted, paused: video.paused, sound: video.audioTracks?.length });`);
      assert.deepEqual(widget, { muted: false, paused: false, sound: 1 });
    } finally {
      sampling = false;
      await sampler;
      screen.close();
    }
    const seen = passes(samples);
    for (const pass of seen.slice(0, 3)) assert.deepEqual(pass, COLOUR_NAMES, JSON.stringify(seen));
    assert.doesNotMatch(app.player.output(), /widget <video> ERROR/);
  });
});
