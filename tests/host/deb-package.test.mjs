import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { startDevBackend } from "../../dev-backend/index.mjs";
import {
  brightness,
  makeHome,
  screenshot,
  startDisplay,
  startPlayer,
  waitFor,
  windowGeometry,
} from "./harness.mjs";

const run = promisify(execFile);
const repo = new URL("../..", import.meta.url).pathname;
const packageDir = process.env.QUORVIA_DEB_DIR ?? join(repo, "build-deb");

// The package built by scripts/build-deb.sh (the test command builds it first).
function packageFile() {
  const names = readdirSync(packageDir).filter((name) => /^quorvia_.*_amd64\.deb$/.test(name));
  assert.equal(names.length, 1, `one package in ${packageDir}: ${names.join(", ")}`);
  return join(packageDir, names[0]);
}

let backend, display, home;

before(async () => {
  await run("dpkg", ["-i", packageFile()]);
  backend = await startDevBackend({ port: 4000, mediaPort: 4001, demo: true });
  display = await startDisplay();
  home = makeHome();
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  await home?.remove();
  await run("dpkg", ["-r", "quorvia"]);
});

test("the package installs the executable, its desktop entry and its media source in the standard places", async () => {
  const { stdout } = await run("dpkg", ["-L", "quorvia"]);
  const files = stdout.trim().split("\n");
  assert.ok(files.includes("/usr/bin/quorvia"), stdout);
  assert.ok(files.includes("/usr/share/applications/com.quorvia.windows.desktop"), stdout);
  // Cached videos play through it; the player finds it from /usr/bin.
  assert.ok(files.includes("/usr/lib/quorvia/gstreamer-1.0/libgstquorviamedia.so"), stdout);
  const { stdout: entry } = await run("desktop-file-validate", [
    "/usr/share/applications/com.quorvia.windows.desktop",
  ]).catch((error) => ({ stdout: error.stdout + error.stderr }));
  assert.equal(entry.trim(), "");
});

test("the installed player starts and shows a pairing code", async () => {
  const app = await startPlayer(display, home, { executable: "/usr/bin/quorvia" });
  try {
    await backend.waitForLog({ method: "POST", path: "/registro/codigo" }, { timeoutMs: 20000 });
    assert.equal(backend.codes().length, 1);

    // The code is written in large light text on the black pairing screen.
    const window = await windowGeometry(display, app.windowId);
    const shot = join(home.root, "pairing.png");
    await waitFor("text on the pairing screen", async () => {
      const { max } = await brightness(await screenshot(display, shot), window);
      return max > 0.8;
    });
  } finally {
    app.player.kill();
    await app.player.exited;
  }
});
