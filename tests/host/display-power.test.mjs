// Display power and brightness commands of the real program under Xvfb, and the
// "display-power-changed" events its display-state watch raises. No backend is needed.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { makeHome, sleep, startDisplay, startDrivenPlayer, waitFor, x } from "./harness.mjs";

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

for (const windowManager of [false, true]) {
  describe(`display commands ${windowManager ? "with" : "without"} a window manager`, () => {
    let display, home, app, driver, dpms;

    before(async () => {
      display = await startDisplay({ windowManager });
      home = makeHome();
      ({ app, driver } = await startDrivenPlayer(display, home));
      await driver.execute(`
        window.__heard = [];
        window.__moves = 0;
        document.addEventListener("mousemove", () => window.__moves++);
        await window.__QUORVIA_IPC__.listen("display-power-changed", (e) => window.__heard.push(e.payload));
        done(true);`);
      dpms = await dpmsState(display);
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

    test("waking nudges the pointer, which ends where it started; switching off does not", async () => {
      const { stdout } = await run("xwininfo", ["-id", app.windowId], { env: display.env });
      const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
      const centre = {
        x: field("Absolute upper-left X") + Math.round(field("Width") / 2),
        y: field("Absolute upper-left Y") + Math.round(field("Height") / 2),
      };
      await x(display, "mousemove", String(centre.x), String(centre.y));
      await waitFor("the pointer over the page", () => driver.execute(`done(window.__moves > 0)`));

      const moves = async (command) => {
        await driver.execute(`window.__moves = 0; done(true);`);
        assert.deepEqual(await invoke("set_display_power", { on: command }), { ok: null });
        await sleep(500);
        return driver.execute(`done(window.__moves)`);
      };
      assert.equal(await moves(false), 0, "switching off moves nothing");
      assert.ok((await moves(true)) > 0, "waking moves the pointer over the page");
      assert.deepEqual(await pointer(display), centre);
    });

    test("switching off and on shows in the server's DPMS state and reaches the page as events", async (t) => {
      if (dpms === null) {
        // The watch reads nothing it could report: nothing reached the page.
        assert.deepEqual(await heard(), []);
        t.skip("this X server has no DPMS extension (xset q), so the display state cannot change");
        return;
      }
      await driver.execute(`window.__heard = []; done(true);`);
      assert.deepEqual(await invoke("set_display_power", { on: false }), { ok: null });
      assert.equal(await dpmsState(display), "Off");
      await waitFor("the page hearing off", async () => (await heard()).length === 1);
      assert.deepEqual(await invoke("set_display_power", { on: true }), { ok: null });
      assert.equal(await dpmsState(display), dpms === "Disabled" ? "Disabled" : "On");
      await waitFor("the page hearing on", async () => (await heard()).length === 2);
      await sleep(1500);
      assert.deepEqual(await heard(), [false, true]);
    });

    test("set_brightness answers false without a DDC/CI monitor", async () => {
      assert.deepEqual(await invoke("set_brightness", { nivel: 60 }), { ok: false });
      assert.deepEqual(await invoke("set_brightness", { nivel: 55.5 }), {
        err: "invalid args `nivel` for command `set_brightness`: invalid type: floating point `55.5`, expected u32",
      });
    });
  });
}
