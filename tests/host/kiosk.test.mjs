import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  realpathSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { buildDir, makeHome, startDisplay, startDrivenPlayer, waitFor, x } from "./harness.mjs";

// No backend runs: the page shows its pairing screen after a failed code request, which is all
// these tests need.

const entryPath = (home) =>
  join(home.env.XDG_CONFIG_HOME, "autostart", "com.quorvia.windows.desktop");

const MODIFIERS = ["Control", "Alt", "Shift", "CapsLock", "NumLock"];

for (const windowManager of [false, true]) {
  describe(`the keyboard lockdown ${windowManager ? "under openbox" : "without a window manager"}`, () => {
    let display, home, app, driver;

    // Keys other than modifiers that reached the page since the last call.
    const takeKeys = async () =>
      driver.execute(
        `const [modifiers] = arguments;
        done(window.__keysSeen.splice(0).filter((k) => !modifiers.includes(k)));`,
        MODIFIERS,
      );

    // Sends the strokes, then a marker key; once the marker is in, nothing else is in flight.
    const pressThenMark = async (strokes, marker) => {
      for (const stroke of strokes) await x(display, "key", stroke);
      await x(display, "key", marker);
      const seen = [];
      await waitFor(`the marker key ${marker}`, async () => {
        seen.push(...(await takeKeys()));
        return seen.includes(marker);
      });
      return seen;
    };

    before(async () => {
      display = await startDisplay({ windowManager });
      home = makeHome();
      ({ app, driver } = await startDrivenPlayer(display, home));
      await driver.execute(`
        window.__keysSeen = [];
        window.addEventListener("keydown", (e) => window.__keysSeen.push(e.key), true);
        // The menu key would open WebKit's context menu, which then takes the keyboard.
        window.addEventListener("contextmenu", (e) => e.preventDefault(), true);
        done(true);`);
      await x(display, "mousemove", "400", "300");
      await x(display, "windowfocus", "--sync", app.windowId);
    });

    after(async () => {
      await driver?.stop();
      app?.player.kill();
      await app?.player.exited;
      await display?.stop();
      await home?.remove();
    });

    test("lets plain keys, Escape alone and Alt with other keys through", async () => {
      assert.deepEqual(await pressThenMark(["a", "Escape", "alt+x", "ctrl+a", "Menu"], "1"), [
        "a",
        "Escape",
        "x",
        "a",
        "ContextMenu",
        "1",
      ]);
    });

    test("keeps Super, Ctrl+Esc, Ctrl+Shift+Esc and Alt+Tab from the page", async () => {
      const blocked = [
        "super",
        "Super_R",
        "ctrl+Escape",
        "ctrl+shift+Escape",
        "alt+Tab",
        "alt+shift+Tab",
      ];
      assert.deepEqual(await pressThenMark(blocked, "2"), ["2"]);
    });

    test("keeps them blocked with Caps Lock and Num Lock on", async () => {
      await x(display, "key", "Caps_Lock", "Num_Lock");
      try {
        const blocked = ["super", "ctrl+Escape", "ctrl+shift+Escape", "alt+Tab", "super+e"];
        assert.deepEqual(await pressThenMark(blocked, "3"), ["3"]);
      } finally {
        await x(display, "key", "Caps_Lock", "Num_Lock");
      }
    });
  });
}

describe("the autostart entry", () => {
  let display, home;
  const running = [];

  // The program at `executable`, until its entry names it.
  const startAndAwaitEntry = async (executable, previous) => {
    const player = spawn(executable, [], {
      env: { ...display.env, ...home.env, NO_AT_BRIDGE: "1" },
      stdio: "ignore",
    });
    const exited = new Promise((resolve) => player.on("exit", resolve));
    running.push({ player, exited });
    const entry = await waitFor("the autostart entry", () => {
      if (!existsSync(entryPath(home))) return false;
      const text = readFileSync(entryPath(home), "utf8");
      return text !== previous && text;
    });
    player.kill();
    await exited;
    return entry;
  };

  before(async () => {
    display = await startDisplay();
    home = makeHome();
  });

  after(async () => {
    for (const { player, exited } of running) {
      player.kill();
      await exited;
    }
    await display?.stop();
    await home?.remove();
  });

  test("names the running executable, quoted, and is rewritten at every start", async () => {
    const executable = realpathSync(join(buildDir, "quorvia"));
    const first = await startAndAwaitEntry(executable);
    assert.match(first, /^\[Desktop Entry\]\n/);
    assert.match(first, /^Type=Application$/m);
    assert.match(first, /^Name=Quorvia$/m);
    assert.ok(first.split("\n").includes(`Exec="${executable}"`), first);

    writeFileSync(entryPath(home), "[Desktop Entry]\nType=Application\nExec=/bin/false\n");
    assert.equal(
      await startAndAwaitEntry(executable, readFileSync(entryPath(home), "utf8")),
      first,
    );
  });

  test("escapes a path with spaces, quotes, dollars and backslashes", async () => {
    const dir = join(home.root, `mi "señal" $HOME \\ 100%`);
    mkdirSync(dir);
    const copy = join(dir, "quorvia");
    copyFileSync(join(buildDir, "quorvia"), copy);
    chmodSync(copy, statSync(join(buildDir, "quorvia")).mode);
    const entry = await startAndAwaitEntry(copy, readFileSync(entryPath(home), "utf8"));
    const exec = String.raw`Exec="${home.root}/mi \\"señal\\" \\$HOME \\\\ 100%%/quorvia"`;
    assert.ok(entry.split("\n").includes(exec), entry);
  });
});
