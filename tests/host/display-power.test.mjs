// Display power and brightness commands of the real program, and the "display-power-changed"
// events its display-state watch raises: on Xorg with DPMS (the dummy video driver), DPMS enabled
// at the start or disabled, and on Xvfb, which has no DPMS. No backend is needed.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { makeHome, startDisplay, startDrivenPlayer, waitFor, x } from "./harness.mjs";

const run = promisify(execFile);

// "On", "Off", "Standby", "Suspend", "Disabled", or null when the server has no DPMS.
async function dpmsState(display) {
  const { stdout } = await run("xset", ["q"], { env: display.env });
  if (!stdout.includes("DPMS (Energy Star)") || /does not have the DPMS Extension/.test(stdout)) {
    return null;
  }
  if (/DPMS is Disabled/.test(stdout)) return "Disabled";
  return /Monitor is (\w+)/.exec(stdout)?.[1] ?? "unknown";
}

async function pointer(display) {
  const { stdout } = await x(display, "getmouselocation", "--shell");
  const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)`, "m").exec(stdout)[1]);
  return { x: field("X"), y: field("Y") };
}

// The server's DPMS state when the player starts (null: no DPMS), and whether a window manager
// runs.
const cases = [
  { server: "Xorg, DPMS enabled", dpms: "On", windowManager: false },
  { server: "Xorg, DPMS disabled", dpms: "Disabled", windowManager: true },
  { server: "Xvfb, no DPMS", dpms: null, windowManager: false },
];

for (const { server, dpms, windowManager } of cases) {
  describe(`display commands on ${server}, ${windowManager ? "with" : "without"} a window manager`, () => {
    let display, home, app, driver;

    before(async () => {
      display = await startDisplay({ windowManager, dpms: dpms !== null });
      if (dpms === "Disabled") await run("xset", ["-dpms"], { env: display.env });
      assert.equal(await dpmsState(display), dpms);
      home = makeHome();
      ({ app, driver } = await startDrivenPlayer(display, home));
      await driver.execute(`
        window.__heard = [];
        window.__moves = [];
        document.addEventListener("mousemove", (e) => window.__moves.push([e.screenX, e.screenY]));
        await window.__QUORVIA_IPC__.listen("display-power-changed", (e) => window.__heard.push(e.payload));
        done(true);`);
    });

    after(async () => {
      await driver?.stop();
      app?.player.kill();
      await display?.stop();
      await home?.remove();
    });

    const invoke = (name, args) =>
      driver.execute(
        `done(await window.__QUORVIA_IPC__.invoke(arguments[0], arguments[1])
           .then((ok) => ({ ok }), (err) => ({ err })));`,
        name,
        args,
      );
    const heard = () => driver.execute(`done(window.__heard)`);
    const moves = () => driver.execute(`done(window.__moves)`);
    const hearing = (what, count) => waitFor(what, async () => (await heard()).length === count);

    test("waking nudges the pointer, which ends where it started; switching off does not", async () => {
      const { stdout } = await run("xwininfo", ["-id", app.windowId], { env: display.env });
      const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
      const centre = {
        x: field("Absolute upper-left X") + Math.round(field("Width") / 2),
        y: field("Absolute upper-left Y") + Math.round(field("Height") / 2),
      };
      await x(display, "mousemove", String(centre.x), String(centre.y));
      await waitFor("the pointer over the page", async () => (await moves()).length > 0);

      await driver.execute(`window.__moves = []; window.__heard = []; done(true);`);
      assert.deepEqual(await invoke("set_display_power", { on: false }), { ok: null });
      // Off for the watch too: the move below wakes the display (input does, on any X server
      // with DPMS), and the page hears both changes before the next step.
      if (dpms !== null) await hearing("the page hearing off", 1);
      // A move of the test's own, made after the command: any move the command made reaches the
      // page before it.
      const mark = { x: centre.x + 20, y: centre.y + 20 };
      const isMark = ([mx, my]) => mx === mark.x && my === mark.y;
      await x(display, "mousemove", String(mark.x), String(mark.y));
      await waitFor("the page seeing the test's move", async () => (await moves()).some(isMark));
      const seen = await moves();
      assert.deepEqual(seen.slice(0, seen.findIndex(isMark)), [], "switching off moves nothing");
      if (dpms !== null) {
        await hearing("the page hearing the display woken by the move", 2);
        assert.deepEqual(await heard(), [false, true]);
      }

      await driver.execute(`window.__moves = []; done(true);`);
      assert.deepEqual(await invoke("set_display_power", { on: true }), { ok: null });
      await waitFor(
        "waking moving the pointer over the page",
        async () => (await moves()).length > 0,
      );
      assert.deepEqual(await pointer(display), mark);
    });

    test("switching off and on shows in the server's DPMS state and reaches the page as events", async () => {
      await driver.execute(`window.__heard = []; done(true);`);
      assert.deepEqual(await invoke("set_display_power", { on: false }), { ok: null });
      if (dpms === null) {
        // Without DPMS the commands do nothing and the watch reads nothing it could report.
        assert.deepEqual(await invoke("set_display_power", { on: true }), { ok: null });
        assert.equal(await dpmsState(display), null);
        assert.deepEqual(await heard(), []);
        return;
      }
      const showing = (state) =>
        waitFor(`the server's display ${state}`, async () => (await dpmsState(display)) === state);
      await showing("Off");
      await hearing("the page hearing off", 1);
      assert.deepEqual(await invoke("set_display_power", { on: true }), { ok: null });
      // Waking leaves DPMS as the player found it.
      await showing(dpms);
      await hearing("the page hearing on", 2);
      // Switched off by another program (as by the server's own timeouts), woken by the player.
      await run("xset", ["dpms", "force", "off"], { env: display.env });
      await hearing("the page hearing off again", 3);
      assert.deepEqual(await invoke("set_display_power", { on: true }), { ok: null });
      await showing("On");
      await hearing("the page hearing on again", 4);
      assert.deepEqual(await heard(), [false, true, false, true]);
    });

    test("set_brightness answers false without a DDC/CI monitor", async () => {
      assert.deepEqual(await invoke("set_brightness", { nivel: 60 }), { ok: false });
      assert.deepEqual(await invoke("set_brightness", { nivel: 55.5 }), {
        err: "invalid args `nivel` for command `set_brightness`: invalid type: floating point `55.5`, expected u32",
      });
    });
  });
}
