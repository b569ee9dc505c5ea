import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { promisify } from "node:util";

import { waitFor } from "../host/harness.mjs";
import { built, registryValue, unixPath, windowsVariable, wine } from "./wine.mjs";

const run = promisify(execFile);
const setup = built("Quorvia-0.1.0-setup.exe");
const runKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const uninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvia";

let profile, installDir, installDirUnix;

before(async () => {
  profile = await windowsVariable("USERPROFILE");
  installDir = `${profile}\\AppData\\Local\\Programs\\Quorvia`;
  installDirUnix = await unixPath(installDir);
});

test("the installer carries version 0.1.0 in its name and its properties", async () => {
  const { stdout } = await run("x86_64-w64-mingw32-windres", ["-i", setup, "-O", "rc"]);
  assert.match(stdout, /FILEVERSION 0, 1, 0, 0/);
  assert.match(stdout, /VALUE "ProductName", "Quorvia"/);
  assert.match(stdout, /VALUE "ProductVersion", "0\.1\.0"/);
  assert.match(stdout, /VALUE "FileVersion", "0\.1\.0"/);
});

test("installs silently for the user, starts at sign-in, and uninstalls keeping the cache", async () => {
  const installed = await wine([setup, "/S"]);
  assert.equal(installed.status, 0, installed.stderr);

  for (const file of ["quorvia.exe", "WebView2Loader.dll", "uninstall.exe"]) {
    assert.ok(existsSync(join(installDirUnix, file)), `${file} in ${installDirUnix}`);
  }
  const startMenu = await unixPath(
    `${profile}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvia.lnk`,
  );
  assert.ok(existsSync(startMenu), startMenu);
  assert.equal(await registryValue(runKey, "Quorvia"), `"${installDir}\\quorvia.exe"`);
  assert.equal(await registryValue(uninstallKey, "DisplayVersion"), "0.1.0");
  assert.equal(
    await registryValue(uninstallKey, "UninstallString"),
    `"${installDir}\\uninstall.exe"`,
  );

  // What the player leaves: its stores in the roaming application data, the web engine's files
  // in the local one.
  const cache = await unixPath(`${profile}\\AppData\\Roaming\\com.quorvia.windows\\content-cache`);
  const webView = await unixPath(`${profile}\\AppData\\Local\\com.quorvia.windows\\web-view`);
  mkdirSync(cache, { recursive: true });
  mkdirSync(join(webView, "EBWebView"), { recursive: true });
  writeFileSync(join(cache, "sesion-dsp-token"), "sealed token");
  writeFileSync(join(cache, "ultimo-contenido-conocido"), "{}");
  writeFileSync(join(webView, "EBWebView", "Local State"), "{}");

  // The silent uninstaller copies itself away and returns at once; its copy does the work.
  const uninstalled = await wine([`${installDir}\\uninstall.exe`, "/S"]);
  assert.equal(uninstalled.status, 0, uninstalled.stderr);
  await waitFor("the uninstaller to remove the program", () => !existsSync(installDirUnix), {
    timeoutMs: 30000,
  });
  await waitFor(
    "the uninstaller to finish",
    async () => !existsSync(startMenu) && !existsSync(webView),
    {
      timeoutMs: 30000,
    },
  );
  assert.equal(await registryValue(runKey, "Quorvia"), null);
  assert.equal(await registryValue(uninstallKey, "DisplayVersion"), null);
  assert.equal(readFileSync(join(cache, "sesion-dsp-token"), "utf8"), "sealed token");
  assert.equal(readFileSync(join(cache, "ultimo-contenido-conocido"), "utf8"), "{}");
});
