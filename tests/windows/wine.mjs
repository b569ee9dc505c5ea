// Windows programs under Wine for the tests of the Windows build, inside the session that
// scripts/test-windows.sh sets up (a private WINEPREFIX with its wineserver kept running, and
// an Xvfb in DISPLAY).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const repo = new URL("../..", import.meta.url).pathname;

export const windowsBuildDir = process.env.QUORVIA_WINDOWS_BUILD_DIR ?? join(repo, "build-windows");

/** A file of the Windows build, which must be there. */
export function built(name) {
  const file = join(windowsBuildDir, name);
  assert.ok(
    existsSync(file),
    `${file} was not built: the WebView2 shell needs the WebView2 SDK, which the .NET SDK restores`,
  );
  return file;
}

export function wineEnv() {
  assert.ok(
    process.env.WINEPREFIX,
    "run these tests through scripts/test-windows.sh (no WINEPREFIX)",
  );
  return { ...process.env, WINEDEBUG: "-all", WINEDLLOVERRIDES: "mscoree,mshtml=" };
}

/**
 * Runs a Windows program to its end; resolves with its status and output. `env` adds variables
 * to the program's environment (Wine hands the Unix environment to Windows programs).
 */
export function wine(args, { timeoutMs = 60000, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn("wine", args, {
      env: { ...wineEnv(), ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`wine ${args.join(" ")} still ran after ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    child.on("error", reject);
    let status;
    const finish = () => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr, ms: Date.now() - started });
    };
    child.on("close", finish);
    // Wine's own services, when this call started them, keep its output open for as long as
    // they live: the program's output is complete a moment after it has ended.
    child.on("exit", (code) => {
      status = code;
      setTimeout(() => {
        child.stdout.destroy();
        child.stderr.destroy();
        finish();
      }, 2000).unref();
    });
  });
}

/** The Unix path of a Windows path in the prefix. */
export async function unixPath(windowsPath) {
  const { stdout } = await run("winepath", ["-u", windowsPath], { env: wineEnv() });
  return stdout.trim();
}

/** The value of a variable of the Windows environment (%NAME%). */
export async function windowsVariable(name) {
  const { stdout } = await wine(["cmd", "/c", `echo %${name}%`]);
  return stdout.trim();
}

/** The data of a registry value, or null when it does not exist. */
export async function registryValue(key, name) {
  const { status, stdout } = await wine(["reg", "query", key, "/v", name]);
  if (status !== 0) return null;
  const line = stdout.split(/\r?\n/).find((text) => text.trim().startsWith(name));
  return line === undefined
    ? null
    : line
        .trim()
        .split(/\s{2,}|\t/)
        .slice(2)
        .join(" ");
}
