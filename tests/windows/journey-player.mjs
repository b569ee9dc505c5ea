// The real quorvia.exe for the journeys, reached the same way wherever it runs: its window from
// outside, its page through DevTools. Here it runs under Wine (the session of
// scripts/test-windows.sh) on the stand-in WebView2 runtime, which writes its DevTools address
// to a file; on a Windows machine it runs with the installed runtime and the shipped loader, and
// DevTools comes from WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS.
import { execFile, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { chromium } from "playwright-core";

import { freePort, waitFor } from "../host/harness.mjs";
import { startEngine } from "./webview2-standin/engine.mjs";
import { built, unixPath, windowsBuildDir, windowsVariable, wineEnv } from "./wine.mjs";

const run = promisify(execFile);
const onWindows = process.platform === "win32";

/** Where the shell answers the page itself (it never reaches the network). */
export const PAGE_ORIGIN = "https://quorvia.localhost";
const WINDOW_CLASS = "QuorviaPlayerWindow";
const SHELL_FOLDERS =
  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// A kiosk plays media with sound by itself; the shell asks for the same.
const AUTOPLAY = "--autoplay-policy=no-user-gesture-required";

/**
 * What every run of the player shares: its folder (here a copy of quorvia.exe beside the
 * stand-in's loader), the stand-in's engine, and the player's roaming application data folder
 * (%APPDATA%) as a path of this machine. `engineArguments` go to the stand-in's Chromium.
 */
export async function preparePlayer({ engineArguments = [] } = {}) {
  if (onWindows) {
    return {
      executable: join(windowsBuildDir, "quorvia.exe"),
      appData: process.env.APPDATA,
      engine: null,
      stop: async () => {},
    };
  }
  const folder = mkdtempSync(join(tmpdir(), "quorvia-journeys-"));
  copyFileSync(built("quorvia.exe"), join(folder, "quorvia.exe"));
  copyFileSync(
    built(join("webview2-standin", "WebView2Loader.dll")),
    join(folder, "WebView2Loader.dll"),
  );
  // The session's earlier tests point the roaming folder at homes of their own (wine-run.sh):
  // the player gets the prefix's own again.
  const profile = await windowsVariable("USERPROFILE");
  await run(
    "wine",
    [
      "reg",
      "add",
      SHELL_FOLDERS,
      "/v",
      "AppData",
      "/t",
      "REG_EXPAND_SZ",
      "/d",
      "%USERPROFILE%\\AppData\\Roaming",
      "/f",
    ],
    { env: wineEnv() },
  );
  const appData = await unixPath(`${profile}\\AppData\\Roaming`);
  const engine = await startEngine({ extraArguments: engineArguments });
  return {
    executable: join(folder, "quorvia.exe"),
    appData,
    engine,
    folder,
    stop: async () => {
      await engine.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/**
 * The stores of a device that was never paired, under the roaming folder `appData`: an earlier
 * player's stores go aside until `restore()` (on a Windows machine they may be someone's).
 */
export function setStoresAside(appData) {
  const dataFolder = join(appData, "com.quorvia.windows");
  const keptAside = `${dataFolder}.kept-during-journeys`;
  if (existsSync(keptAside)) rmSync(dataFolder, { recursive: true, force: true });
  else if (existsSync(dataFolder)) renameSync(dataFolder, keptAside);
  return {
    storeFolder: join(dataFolder, "content-cache"),
    restore() {
      rmSync(dataFolder, { recursive: true, force: true });
      if (existsSync(keptAside)) renameSync(keptAside, dataFolder);
    },
  };
}

/** Starts the player; resolves once its window is there. */
export async function startPlayer(prepared) {
  let env;
  let devtools;
  if (onWindows) {
    const port = await freePort();
    env = {
      ...process.env,
      WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: `--remote-debugging-port=${port} ${AUTOPLAY}`,
    };
    devtools = () => `http://127.0.0.1:${port}`;
  } else {
    const file = join(prepared.folder, `devtools-${Date.now()}`);
    env = {
      ...wineEnv(),
      QUORVIA_WEBVIEW2_STANDIN_ENGINE: prepared.engine.address,
      QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS: file,
    };
    devtools = () => (existsSync(file) ? readFileSync(file, "utf8").trim() : null);
  }
  const command = onWindows ? [prepared.executable] : ["wine", prepared.executable];
  const child = spawn(command[0], command.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
  const output = [];
  child.stdout.on("data", (chunk) => output.push(String(chunk)));
  child.stderr.on("data", (chunk) => output.push(String(chunk)));
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  const player = new Player(child, exited, devtools, () => output.join(""));
  try {
    // The first window of a new Wine prefix comes slowly on a busy machine (more than 30 s once,
    // with every core busy beside a test run).
    player.windowId = await waitFor("the player's window", () => player.findWindow(), {
      timeoutMs: 90000,
    });
  } catch (error) {
    child.kill();
    throw new Error(`${error.message}\n${player.output()}`);
  }
  return player;
}

class Player {
  constructor(child, exited, devtools, output) {
    this.child = child;
    this.exited = exited;
    this.devtools = devtools;
    this.output = output;
    this.windowId = null;
    this.connections = [];
  }

  /** The window's id (an X window under Wine, an HWND on Windows), or "" while there is none. */
  async findWindow() {
    if (onWindows) {
      return (await powershell(`${USER32}; [W]::FindWindow("${WINDOW_CLASS}", $null)`)).replace(
        /^0$/,
        "",
      );
    }
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^Quorvia$"]);
    return stdout.trim().split("\n")[0];
  }

  /** The colours of the window as a grid of 8 rows of 8 [r, g, b] cells, row by row. */
  async windowColours() {
    if (onWindows) {
      const text = await powershell(`${USER32}
        Add-Type -AssemblyName System.Drawing
        $h = [IntPtr]${this.windowId}
        $r = New-Object W+RECT; [W]::GetClientRect($h, [ref]$r) | Out-Null
        $p = New-Object W+POINT; [W]::ClientToScreen($h, [ref]$p) | Out-Null
        $b = New-Object System.Drawing.Bitmap $r.R, $r.B
        $g = [System.Drawing.Graphics]::FromImage($b)
        $g.CopyFromScreen($p.X, $p.Y, 0, 0, $b.Size)
        $s = New-Object System.Drawing.Bitmap $b, 8, 8
        (0..7 | % { $y = $_; 0..7 | % { $c = $s.GetPixel($_, $y); "$($c.R),$($c.G),$($c.B)" } }) -join " "`);
      return text.split(" ").map((cell) => cell.split(",").map(Number));
    }
    const { stdout } = await run(
      "import",
      ["-window", this.windowId, "-resize", "8x8!", "-depth", "8", "rgb:-"],
      { encoding: "buffer" },
    );
    const cells = [];
    for (let at = 0; at + 2 < stdout.length; at += 3) cells.push([...stdout.subarray(at, at + 3)]);
    return cells;
  }

  /**
   * The player's page through DevTools: a Playwright connection and the page, once it answers.
   * With `replacing`, a connection whose browser has gone: the next browser's page.
   */
  async page({ replacing } = {}) {
    if (replacing) {
      await waitFor("the old browser to go", () => !replacing.isConnected(), { timeoutMs: 20000 });
    }
    return waitFor(
      "the player's page in DevTools",
      async () => {
        const address = this.devtools();
        if (!address) return null;
        const browser = await chromium.connectOverCDP(address, { timeout: 5000 });
        const page = browser
          .contexts()
          .flatMap((context) => context.pages())
          .find((candidate) => candidate.url().startsWith(PAGE_ORIGIN));
        const answers = await page?.evaluate("document.readyState").then(
          () => true,
          () => false,
        );
        if (!answers) {
          await browser.close();
          return null;
        }
        this.connections.push(browser);
        return { browser, page };
      },
      { timeoutMs: 40000, everyMs: 250 },
    );
  }

  /** Closes the window as a user would (WM_CLOSE); resolves with the exit status. */
  async closeWindow() {
    // Without /f, taskkill posts WM_CLOSE to the program's windows. Under Wine the Windows
    // process id is not the one of this child: the program is named instead.
    if (onWindows) await run("taskkill", ["/pid", String(this.child.pid)]);
    else await run("wine", ["taskkill", "/im", "quorvia.exe"], { env: wineEnv() });
    return (await this.exited).code;
  }

  async stop() {
    for (const browser of this.connections) await browser.close().catch(() => {});
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill();
      await this.exited;
    }
  }
}

/**
 * A secret of the player's store, opened by the program's own code (quorvia-bridge, the same
 * user): its text.
 */
export async function readSecret(key) {
  const bridge = onWindows
    ? join(windowsBuildDir, "quorvia-bridge.exe")
    : built("quorvia-bridge.exe");
  const child = onWindows
    ? spawn(bridge, [], { stdio: ["pipe", "pipe", "inherit"] })
    : spawn("wine", [bridge], { env: wineEnv(), stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const ended = new Promise((resolve) => child.on("close", resolve));
  child.stdin.end(`${JSON.stringify({ cmd: "leer_secreto", args: { key } })}\n`);
  await ended;
  const answer = JSON.parse(output.split("\n")[0]);
  if (!("ok" in answer)) throw new Error(`leer_secreto ${key}: ${answer.err}`);
  return Buffer.from(answer.ok, "base64").toString("utf8");
}

const USER32 = `Add-Type 'using System; using System.Runtime.InteropServices;
public class W {
  [DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern IntPtr FindWindow(string c, string t);
  [DllImport("user32.dll")] public static extern bool GetClientRect(IntPtr h, out RECT r);
  [DllImport("user32.dll")] public static extern bool ClientToScreen(IntPtr h, ref POINT p);
  public struct RECT { public int L, T, R, B; }
  public struct POINT { public int X, Y; }
}'`;

async function powershell(script) {
  const { stdout } = await run("powershell", ["-NoProfile", "-Command", script]);
  return stdout.trim();
}
