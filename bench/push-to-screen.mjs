// Time from the operator pushing a new assignment to its first item on screen in the real
// player, with the item's media not yet cached (downloaded on the way) and already cached (read
// from the local map or the content store). Uses the build-bench build (backend 127.0.0.1:4100,
// media *.localhost:4101; see item-gap.mjs, which configures it) so it never shares ports with
// the tests.
//
//   node bench/push-to-screen.mjs [--rounds 5]
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { startDevBackend } from "../dev-backend/index.mjs";

const repo = new URL("..", import.meta.url).pathname;
const BUILD = join(repo, "build-bench");
process.env.QUORVIA_BUILD_DIR = BUILD;
// Imported after the build directory is set: the harness reads it when it loads.
const { attachDriver, makeHome, startDisplay, startPlayer, waitFor } =
  await import("../tests/host/harness.mjs");
const { median, parseFlags } = await import("./lib.mjs");
const run = promisify(execFile);

const flags = parseFlags({ rounds: "5" });
const rounds = Number(flags.rounds);
if (!existsSync(join(BUILD, "quorvia"))) {
  console.error(
    "build-bench/quorvia is missing: run `node bench/item-gap.mjs --only quorvia` once to build it",
  );
  process.exit(2);
}

const backend = await startDevBackend({ port: 4100, mediaPort: 4101 }); // not while item-gap.mjs runs: same ports
const display = await startDisplay();
const home = makeHome();
const image = join(repo, "dev-backend", ".demo-media", "v1", "bienvenida.png");
const other = join(repo, "dev-backend", ".demo-media", "v1", "promocion.jpg");

function imageItem(file) {
  const mulUuid = randomUUID();
  backend.putObject("quorvia-produccion", `bench/${mulUuid}.img`, {
    file,
    contentType: "image/png",
  });
  return {
    mulUuid,
    nombre: mulUuid,
    tipo: "imagen",
    bucket: "quorvia-produccion",
    path: "bench",
    key: `${mulUuid}.img`,
    duracionSeg: 600,
    orden: 0,
  };
}

let app, driver;
try {
  const device = backend.createDevice({ nombre: "bench", dspToken: "tok-bench" });
  const base = imageItem(other);
  backend.assign(device.dspUuid, { tipo: "playlist", items: [base] });
  const env = { ...process.env, ...home.env, DISPLAY: "" };
  await run(
    "sh",
    [
      "-c",
      `echo '{"cmd":"guardar_secreto","args":{"key":"sesion-dsp-token","dataBase64":"dG9rLWJlbmNo"}}' | ${join(BUILD, "quorvia-bridge")}`,
    ],
    { env },
  );

  app = await startPlayer(display, home);
  driver = await attachDriver(app.inspectorPort);
  // Records, in the page, when #imagen first paints each new address.
  await waitFor("the page", () => driver.execute(`done(!!document.getElementById("imagen"))`));
  await driver.execute(`
    window.__pintados = [];
    const img = document.getElementById("imagen");
    new MutationObserver(() => {
      if (img.hidden || !img.src) return;
      const src = img.src;
      img.decode().then(() => requestAnimationFrame(() => window.__pintados.push({ src, at: Date.now() })), () => undefined);
    }).observe(img, { attributes: true, attributeFilter: ["src", "hidden"] });
    done(true);`);
  await waitFor(
    "the first image",
    () => driver.execute(`const i = document.getElementById("imagen"); done(!i.hidden && !!i.src)`),
    {
      timeoutMs: 30000,
    },
  );

  const measure = async (items) => {
    const before = await driver.execute(`done(window.__pintados.length)`);
    const pushedAt = Date.now();
    backend.assign(device.dspUuid, { tipo: "playlist", items });
    const painted = await waitFor(
      "the pushed item",
      async () => {
        const list = await driver.execute(`done(window.__pintados.slice(${before}))`);
        return list.length > 0 ? list[0] : null;
      },
      { timeoutMs: 60000, everyMs: 20 },
    );
    return painted.at - pushedAt;
  };

  const uncached = [];
  const cached = [];
  for (let round = 0; round < rounds; round += 1) {
    const fresh = imageItem(image);
    uncached.push(await measure([fresh]));
    await measure([base]);
    cached.push(await measure([fresh]));
    await measure([base]);
  }
  const show = (values) => `median ${median(values)} ms  (${values.join(", ")})`;
  console.log(`push to first item painted, ${rounds} rounds, real player (WebKitGTK) under Xvfb`);
  console.log(`  media not cached (downloaded): ${show(uncached)}`);
  console.log(`  media cached:                  ${show(cached)}`);
} finally {
  await driver?.stop();
  app?.player.kill();
  await display.stop();
  await backend.stop();
  await home.remove();
}
