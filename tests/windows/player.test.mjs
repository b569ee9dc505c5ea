import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { built, wine } from "./wine.mjs";

const lonely = mkdtempSync(join(tmpdir(), "quorvia-exe-"));
after(() => rmSync(lonely, { recursive: true, force: true }));

// No WebView2 Runtime exists under Wine: the player must say so and end, not crash or hang.
const cases = [
  {
    name: "without the WebView2 Runtime it names the missing runtime and ends",
    player: () => built("quorvia.exe"),
    says: /^Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed; get it from https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//,
  },
  {
    name: "without WebView2Loader.dll beside it, it names the missing loader and ends",
    player: () => {
      copyFileSync(built("quorvia.exe"), join(lonely, "quorvia.exe"));
      return join(lonely, "quorvia.exe");
    },
    says: /^Failed to setup app: WebView2Loader\.dll could not be loaded from the program's folder: /,
  },
];

for (const { name, player, says } of cases) {
  test(name, async () => {
    const { status, stderr } = await wine([player()], { timeoutMs: 30000 });
    const lines = stderr.trim().split(/\r?\n/);
    assert.equal(lines.length, 1, stderr);
    assert.match(lines[0], says);
    assert.equal(status, 101);
  });
}
