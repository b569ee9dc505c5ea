// A long run of content changes against the running player: each change assigns a playlist of
// new media (new ids, new files), and the store must end up holding only what the current and
// the last-known content use.
//
//   node bench/store-churn.mjs [--changes 100] [--items 2] [--kib 256]
import { spawn, spawnSync } from "node:child_process";
import { randomBytes, randomUUID } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { startDevBackend } from "../dev-backend/index.mjs";
import {
  buildDir,
  makeHome,
  parseFlags,
  startDisplay,
  startPlayer,
  storeDir,
  waitFor,
} from "./lib.mjs";

const flags = parseFlags({ changes: 100, items: 2, kib: 256 });
const BUCKET = "quorvia-produccion";
const MEDIA_NAME = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const TOKEN = "tok-store-churn";

// One small valid picture; each media file is it with its own random tail (ignored after IEND).
const picture = spawnSync("convert", ["-size", "64x64", "xc:#2060a0", "png:-"]).stdout;
if (!picture?.length) throw new Error("ImageMagick's convert is needed for the media files");

function storeSnapshot(home) {
  const dir = storeDir(home.env);
  let names = [];
  try {
    names = readdirSync(dir);
  } catch {
    // Not created yet.
  }
  const size = (name) => {
    try {
      return statSync(join(dir, name)).size;
    } catch {
      return 0; // removed meanwhile
    }
  };
  const media = names.filter((name) => MEDIA_NAME.test(name));
  return {
    names,
    files: names.length,
    bytes: names.reduce((sum, name) => sum + size(name), 0),
    media: new Set(media),
    mediaBytes: media.reduce((sum, name) => sum + size(name), 0),
  };
}

// The secret store is sealed with the per-user key of this home; quorvia-bridge seals as the
// player does.
async function storeToken(home) {
  const bridge = spawn(join(buildDir, "quorvia-bridge"), [], {
    env: { ...process.env, ...home.env, DISPLAY: "" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
  const args = { key: "sesion-dsp-token", dataBase64: Buffer.from(TOKEN).toString("base64") };
  bridge.stdin.write(JSON.stringify({ cmd: "guardar_secreto", args }) + "\n");
  const answer = JSON.parse((await lines.next()).value);
  bridge.stdin.end();
  if (answer.err) throw new Error(`guardar_secreto: ${answer.err}`);
}

function lastKnownIds(home) {
  try {
    const content = JSON.parse(readFileSync(join(storeDir(home.env), "ultimo-contenido-conocido")));
    return (content.data?.items ?? content.items ?? []).map((item) => item.mulUuid);
  } catch {
    return [];
  }
}

const MiB = (bytes) => (bytes / 1024 / 1024).toFixed(2);

async function main() {
  const backend = await startDevBackend({ port: 4000, mediaPort: 4001, demoMedia: false });
  const display = await startDisplay();
  const home = makeHome();
  let app;
  try {
    const device = backend.createDevice({ nombre: "rotación", dspToken: TOKEN });
    const sizes = new Map(); // media id -> bytes
    let assigned = [];
    const assign = (change) => {
      assigned = Array.from({ length: flags.items }, (_, i) => {
        const id = randomUUID();
        const body = Buffer.concat([picture, randomBytes(flags.kib * 1024)]);
        sizes.set(id, body.length);
        backend.putObject(BUCKET, `churn/${id}.png`, { body, contentType: "image/png" });
        return {
          mulUuid: id,
          nombre: `Cambio ${change} medio ${i}`,
          tipo: "imagen",
          path: "churn",
          key: `${id}.png`,
          duracionSeg: 5,
          orden: i,
        };
      });
      backend.assign(device.dspUuid, { tipo: "playlist", items: assigned, nombre: `c${change}` });
    };

    assign(0);
    await storeToken(home);
    app = await startPlayer(display, home);

    let peakMedia = 0;
    let peakBytes = 0;
    const started = Date.now();
    for (let change = 1; change <= flags.changes; change += 1) {
      const ids = assigned.map((item) => item.mulUuid);
      // The player has taken the change once every file of it is stored.
      await waitFor(
        `the files of change ${change - 1}`,
        () => {
          const snapshot = storeSnapshot(home);
          peakMedia = Math.max(peakMedia, snapshot.media.size);
          peakBytes = Math.max(peakBytes, snapshot.mediaBytes);
          return ids.every((id) => snapshot.media.has(id));
        },
        { timeoutMs: 60000, everyMs: 50 },
      );
      assign(change);
    }
    const current = assigned.map((item) => item.mulUuid);
    await waitFor(
      "the last change's files",
      () => current.every((id) => storeSnapshot(home).media.has(id)),
      { timeoutMs: 60000, everyMs: 50 },
    );
    const seconds = (Date.now() - started) / 1000;

    // The last clean-up follows the last save; give it a moment to land, then read the result.
    const inUse = () => new Set([...current, ...lastKnownIds(home)]);
    const settled = await waitFor(
      "the store to hold only what is in use",
      () => {
        const snapshot = storeSnapshot(home);
        const wanted = inUse();
        const same =
          snapshot.media.size === wanted.size && [...wanted].every((id) => snapshot.media.has(id));
        return same ? snapshot : null;
      },
      { timeoutMs: 15000, everyMs: 100 },
    ).catch(() => null);
    const snapshot = settled ?? storeSnapshot(home);
    const wanted = inUse();
    const wantedBytes = [...wanted].reduce((sum, id) => sum + (sizes.get(id) ?? 0), 0);
    const others = snapshot.names.filter((name) => !MEDIA_NAME.test(name)).sort();
    const assignedFiles = (flags.changes + 1) * flags.items;
    const assignedBytes = [...sizes.values()].reduce((sum, n) => sum + n, 0);

    console.log(
      `store-churn: ${flags.changes} content changes, ${flags.items} new media of ~${flags.kib} KiB each time, ${seconds.toFixed(1)} s`,
    );
    console.log(
      `  media ever assigned:             ${assignedFiles} files, ${MiB(assignedBytes)} MiB`,
    );
    console.log(`  peak media in the store:         ${peakMedia} files, ${MiB(peakBytes)} MiB`);
    console.log(
      `  store at the end, media files:   ${snapshot.media.size} files, ${snapshot.mediaBytes} bytes`,
    );
    console.log(
      `  current + last-known content use: ${wanted.size} files, ${wantedBytes} bytes (current ${current.length}, last-known ${lastKnownIds(home).length}, shared ${current.filter((id) => lastKnownIds(home).includes(id)).length})`,
    );
    console.log(
      `  store at the end, every entry:   ${snapshot.files} files, ${snapshot.bytes} bytes (other entries: ${others.join(", ")})`,
    );
    const equal =
      snapshot.media.size === wanted.size &&
      snapshot.mediaBytes === wantedBytes &&
      [...wanted].every((id) => snapshot.media.has(id));
    console.log(`  equal: ${equal ? "yes" : "NO"}`);
    process.exitCode = equal ? 0 : 1;
  } finally {
    if (app) {
      app.player.kill();
      await app.player.exited;
    }
    await display.stop();
    await backend.stop();
    await home.remove();
  }
}

await main();
