// Runs the real program under its own Xvfb and observes it from outside: X11 tools for the
// window, ImageMagick for pixels, and WebKitWebDriver (attach mode) for the page.
import { execFile, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync,
  closeSync,
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);
export const buildDir =
  process.env.QUORVIA_BUILD_DIR ?? new URL("../../build-test", import.meta.url).pathname;

/**
 * The dev backend's ports the test build talks to (its configured origin), and the media port
 * after it. Another build, configured for other ports, runs its tests beside this one's.
 */
export const backendPorts = (() => {
  const port = Number(process.env.QUORVIA_TEST_BACKEND_PORT ?? 4000);
  return { port, mediaPort: port + 1 };
})();

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, { timeoutMs = 20000, everyMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function track(child, name) {
  const output = [];
  child.stdout?.on("data", (chunk) => output.push(String(chunk)));
  child.stderr?.on("data", (chunk) => output.push(String(chunk)));
  child.exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  child.output = () => `${name}:\n${output.join("")}`;
  return child;
}

// The tests' Xorg configuration: the dummy video driver (no display device) at 1280x720 by 24
// bits, behind the module that gives its screen DPMS (tests/host/xorg-dpms/). No input devices
// are added (the tests type and point through XTest), and neither the screen saver nor DPMS
// switches anything off by itself.
const xorgConfig = (modules) => `Section "Files"
  ModulePath "${modules},/usr/lib/xorg/modules"
EndSection
Section "Module"
  Load "quorviadpms"
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720"
  EndSubSection
EndSection
`;

// Xorg as the tests need it: run as root with no console (the dummy driver needs no VT, and
// -sharevts -novtswitch keep the server from taking one), reading only the configuration written
// into `dir` (an empty -configdir: nothing from /etc/X11), and logging there too.
function spawnXorg(dir, args) {
  const modules = join(buildDir, "xorg-dpms");
  if (!existsSync(join(modules, "quorviadpms.so"))) {
    throw new Error(
      `Xorg with DPMS needs ${modules}/quorviadpms.so: the Xorg server's headers ` +
        "(scripts/install-deps.sh test), then a test build",
    );
  }
  const config = join(dir, "xorg.conf");
  const configDir = join(dir, "xorg.conf.d");
  const log = join(dir, "Xorg.log");
  writeFileSync(config, xorgConfig(modules));
  mkdirSync(configDir);
  const files = ["-config", config, "-configdir", configDir, "-logfile", log];
  const xorg = track(
    spawn("Xorg", [...args, ...files, "-novtswitch", "-sharevts"], {
      stdio: ["ignore", "pipe", "pipe"],
      // A session of its own: no controlling terminal for the server to use.
      detached: true,
    }),
    "Xorg",
  );
  const output = xorg.output;
  xorg.output = () => `${output()}\n${existsSync(log) ? readFileSync(log, "utf8") : ""}`;
  return xorg;
}

// An X server of the test's own, 1280x720 at 24 bits, optionally with a window manager: Xvfb,
// or, with `dpms`, Xorg on the dummy video driver with the DPMS extension that Xvfb lacks. With
// `framebuffer` (Xvfb only) its screen is also a file (-fbdir, XWD format) that can be read
// without asking the server.
export async function startDisplay({
  windowManager = false,
  framebuffer = false,
  dpms = false,
} = {}) {
  if (dpms && framebuffer) throw new Error("Xorg keeps no framebuffer file");
  // Xorg's configuration and log, or Xvfb's screen file.
  const dir = dpms || framebuffer ? mkdtempSync(join(tmpdir(), "quorvia-x-")) : null;
  const removeDir = () => dir && rmSync(dir, { recursive: true, force: true });
  // -noreset: the server would otherwise reset when its last client leaves, and a player started
  // again at that moment cannot open the display. With -displayfd the server takes the first free
  // display number itself and writes it once it accepts clients, so it never lands on a display
  // another server holds.
  const args = ["-displayfd", "1", "-nolisten", "tcp", "-noreset"];
  let server;
  try {
    server = dpms
      ? spawnXorg(dir, args)
      : track(
          spawn(
            "Xvfb",
            [...args, "-screen", "0", "1280x720x24", ...(framebuffer ? ["-fbdir", dir] : [])],
            {
              stdio: ["ignore", "pipe", "pipe"],
            },
          ),
          "Xvfb",
        );
  } catch (error) {
    removeDir();
    throw error;
  }
  let announced = "";
  server.stdout.on("data", (chunk) => (announced += chunk));
  let number;
  try {
    number = await waitFor(dpms ? "Xorg" : "Xvfb", () => /^(\d+)\n/.exec(announced)?.[1]);
  } catch (error) {
    server.kill();
    await server.exited;
    const output = server.output();
    removeDir();
    throw new Error(`${error.message}\n${output}`);
  }
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  let wm;
  if (windowManager) {
    wm = track(spawn("openbox", ["--sm-disable"], { env, stdio: "pipe" }), "openbox");
    await waitFor("the window manager", async () => {
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env });
      return stdout.includes("window id");
    });
  }
  return {
    display,
    env,
    server,
    framebuffer: framebuffer ? join(dir, "Xvfb_screen0") : null,
    async stop() {
      wm?.kill();
      server.kill();
      await server.exited;
      removeDir();
    },
  };
}

/** The SHA-256 of a file, read in pieces (media files are large). */
export async function sha256File(file) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest("hex");
}

/** The player's content store under the data folder of `env` (a test home's `env`). */
export const storeDir = (env) => join(env.XDG_DATA_HOME, "com.quorvia.windows", "content-cache");

// The live processes whose environment has HOME=`root`: a player started with that home and the
// helper processes its web engine started (they inherit the environment). Ended processes not yet
// reaped have no environment left.
function processesWithHome(root) {
  const entry = Buffer.from(`HOME=${root}\0`);
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${name}/environ`);
    } catch {
      continue; // ended meanwhile, or not ours to read
    }
    const at = environ.indexOf(entry);
    if (at === 0 || (at > 0 && environ[at - 1] === 0)) pids.push(Number(name));
  }
  return pids;
}

// The kernel keeps 15 characters of a process's name.
const WEB_PROCESS_NAME = "WebKitWebProces";

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null; // ended meanwhile
  }
}

/** The proportional set size of a process (0 once it has ended). */
export function pssBytes(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return match ? Number(match[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// A home of the test's own, with a URL handler that records what it was asked to open.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "quorvia-host-test-"));
  const data = join(root, "data");
  const config = join(root, "config");
  const opened = join(root, "opened.txt");
  mkdirSync(join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  const opener = join(root, "record-opened.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(data, "applications", "quorvia-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Opener\nExec=${opener} %u\nMimeType=${schemes.join(";")};\n`,
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `${s}=quorvia-test-opener.desktop`).join("\n")}\n`,
  );
  return {
    root,
    opened,
    env: { HOME: root, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config },
    /** The memory of every process running with this home: a player and its engine's helpers. */
    pss: () => processesWithHome(root).reduce((sum, pid) => sum + pssBytes(pid), 0),
    /** The web engine's page processes running with this home. */
    webProcesses: () =>
      processesWithHome(root).filter((pid) => processName(pid) === WEB_PROCESS_NAME),
    // The web engine's helper processes can outlive a killed player and still write their
    // caches here: the home goes once every process that runs with it has ended.
    async remove() {
      for (const pid of processesWithHome(root)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
      await waitFor(`the processes of ${root} to end`, () => processesWithHome(root).length === 0);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** The player's environment: its display and home, and the inspector WebDriver attaches to. */
export async function playerEnvironment(display, home) {
  const inspectorPort = await freePort();
  const env = {
    ...display.env,
    ...home.env,
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    NO_AT_BRIDGE: "1",
  };
  return { env, inspectorPort };
}

/** The player of the test build, or the executable given (an installed one). */
export async function startPlayer(display, home, { executable = join(buildDir, "quorvia") } = {}) {
  const { env, inspectorPort } = await playerEnvironment(display, home);
  const player = track(spawn(executable, [], { env, stdio: "pipe" }), "quorvia");
  const windowId = await waitFor("the window titled Quorvia", async () => {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^Quorvia$"], {
      env: display.env,
    });
    return stdout.trim().split("\n")[0];
  }).catch((error) => {
    player.kill();
    throw new Error(`${error.message}\n${player.output()}`);
  });
  return { player, windowId, inspectorPort, env };
}

/** The player with WebDriver attached, once the page's script runs. */
export async function startDrivenPlayer(display, home) {
  const app = await startPlayer(display, home);
  const driver = await attachDriver(app.inspectorPort);
  await waitFor("the page's script", () =>
    driver.execute(`done(document.readyState === "complete" && !!window.__QUORVIA_IPC__)`),
  );
  return { app, driver };
}

export async function windowGeometry(display, windowId) {
  const { stdout } = await run("xwininfo", ["-id", windowId], { env: display.env });
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
  };
}

export async function windowName(display, windowId) {
  const { stdout } = await run("xdotool", ["getwindowname", windowId], { env: display.env });
  return stdout.trim();
}

export async function screenshot(display, file) {
  await run("import", ["-window", "root", file], { env: display.env });
  return file;
}

// ImageMagick's geometry of a rectangle in whole pixels.
const cropGeometry = ({ x, y, width, height }) =>
  `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;

// Mean and maximum brightness (0..1) of a rectangle of a screenshot.
export async function brightness(file, rect) {
  const { stdout } = await run("convert", [
    file,
    "-crop",
    cropGeometry(rect),
    "-colorspace",
    "Gray",
    "-format",
    "%[fx:mean] %[fx:maxima]",
    "info:",
  ]);
  const [mean, max] = stdout.trim().split(" ").map(Number);
  return { mean, max };
}

export async function x(display, ...args) {
  return run("xdotool", args, { env: display.env });
}

// A WebDriver session attached to the running program.
export async function attachDriver(inspectorPort) {
  const port = await freePort();
  const driver = track(
    spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: "pipe",
    }),
    "WebKitWebDriver",
  );
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  const session = await waitFor("a WebDriver session", async () =>
    request("POST", "/session", { capabilities: {} }),
  );
  const id = session.sessionId;
  return {
    // Runs an async function body in the page; `done(value)` answers.
    async execute(body, ...args) {
      return request("POST", `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`,
        args,
      });
    },
    async stop() {
      driver.kill();
      await driver.exited;
    },
  };
}

// Mean colour (0..255 per channel) of a rectangle of a screenshot.
export async function colour(file, rect) {
  const { stdout } = await run("convert", [
    file,
    "-crop",
    cropGeometry(rect),
    "+repage",
    "-scale",
    "1x1!",
    "-format",
    "%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]",
    "info:",
  ]);
  const [r, g, b] = stdout.trim().split(" ").map(Number);
  return { r, g, b };
}

/**
 * Reads pixels straight from Xvfb's screen file (see startDisplay's `framebuffer`): a few
 * microseconds a read, so a test can follow what a video shows frame by frame.
 */
export function framebufferReader(file) {
  const fd = openSync(file, "r");
  const head = Buffer.alloc(100);
  readSync(fd, head, 0, head.length, 0);
  const field = (i) => head.readUInt32BE(i * 4);
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, colours] = [
    field(0),
    field(7),
    field(11),
    field(12),
    field(19),
  ];
  if (bitsPerPixel !== 32 || byteOrder !== 0) {
    closeSync(fd);
    throw new Error("unexpected framebuffer layout");
  }
  const masks = [field(14), field(15), field(16)];
  const shifts = masks.map((mask) => 31 - Math.clz32(mask & -mask));
  const data = headerSize + colours * 12;
  const pixel = Buffer.alloc(4);
  return {
    /** The colour (0..255 per channel) of one pixel. */
    read(x, y) {
      readSync(fd, pixel, 0, 4, data + y * bytesPerLine + x * 4);
      const value = pixel.readUInt32LE(0);
      const [r, g, b] = masks.map((mask, i) => (value & mask) >>> shifts[i]);
      return { r, g, b };
    },
    close: () => closeSync(fd),
  };
}

/** Waits for the page's video to advance; answers the address it plays from. */
export function videoPlaying(driver, { timeoutMs = 60_000 } = {}) {
  return waitFor(
    "the video playing",
    () =>
      driver.execute(`
        const video = document.getElementById("video");
        done(video && video.currentTime > 0 && !video.paused ? video.currentSrc : null);`),
    { timeoutMs, everyMs: 250 },
  );
}

/**
 * How long a change the backend pushes may take to show: a push that comes while the page's
 * content check runs is dropped, and the next periodic check (every 60 s) brings the change.
 */
export const PUSH_OR_POLL_MS = 90_000;

/** Stores a device token in this home's secret store, as the program would, before it starts. */
export async function storeToken(home, token) {
  const bridge = startBridge({ ...process.env, ...home.env, DISPLAY: "" });
  try {
    const answer = await bridge.ask("guardar_secreto", {
      key: "sesion-dsp-token",
      dataBase64: btoa(token),
    });
    if (answer.err !== undefined) throw new Error(`guardar_secreto: ${answer.err}`);
  } finally {
    await bridge.stop();
  }
}

/**
 * Starts the quorvia-bridge under test: this build's, or the program QUORVIA_BRIDGE names, run
 * through QUORVIA_BRIDGE_LAUNCHER when one is given (the Windows build under Wine).
 */
export function spawnBridge(env, dir = buildDir) {
  const program = process.env.QUORVIA_BRIDGE ?? join(dir, "quorvia-bridge");
  const launcher = process.env.QUORVIA_BRIDGE_LAUNCHER;
  return spawn(launcher ?? program, launcher ? [program] : [], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
}

/** quorvia-bridge over JSON lines: the program's command bodies without a window. */
export function startBridge(env, dir = buildDir) {
  const bridge = spawnBridge(env, dir);
  const lines = createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
  const exited = new Promise((resolve) => bridge.on("exit", resolve));
  let queue = Promise.resolve();
  const ask = (cmd, args) => {
    const answer = queue.then(async () => {
      bridge.stdin.write(JSON.stringify({ cmd, args }) + "\n");
      return JSON.parse((await lines.next()).value);
    });
    queue = answer.catch(() => undefined);
    return answer;
  };
  return {
    ask,
    async stop() {
      bridge.stdin.end();
      const timer = setTimeout(() => bridge.kill(), 2000);
      await exited;
      clearTimeout(timer);
    },
  };
}
