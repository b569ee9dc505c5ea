import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { makeHome, spawnBridge } from "./harness.mjs";

let home, bridge, answers;

before(() => {
  home = makeHome();
  bridge = spawnBridge({ ...process.env, ...home.env, DISPLAY: "" });
  answers = createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
});

after(() => {
  bridge.kill();
  home.remove();
});

async function ask(line) {
  bridge.stdin.write(line + "\n");
  const { value } = await answers.next();
  return JSON.parse(value);
}

test("quorvia-bridge answers the same commands over JSON lines", async () => {
  const cases = [
    [{ cmd: "check_for_update", args: {} }, { ok: null }],
    [{ cmd: "save_to_disk", args: { key: "k-1", dataBase64: "AAEC/w==" } }, { ok: null }],
    [{ cmd: "load_from_disk", args: { key: "k-1" } }, { ok: "AAEC/w==" }],
    [{ cmd: "load_from_disk", args: { key: "nunca" } }, { ok: null }],
    [{ cmd: "guardar_secreto", args: { key: "s", dataBase64: "" } }, { ok: null }],
    [{ cmd: "leer_secreto", args: { key: "s" } }, { ok: "" }],
    [{ cmd: "leer_secreto", args: { key: "k-1" } }, { err: "CryptUnprotectData falló" }],
    [{ cmd: "set_brightness", args: { nivel: 50.0 } }, { err: "no window hosts the calling page" }],
    [{ cmd: "Load_From_Disk", args: { key: "k-1" } }, { err: "Command Load_From_Disk not found" }],
    [
      { cmd: "save_to_disk", args: { key: "../x", dataBase64: "AA==" } },
      { err: 'clave de caché inválida: "../x"' },
    ],
  ];
  for (const [request, expected] of cases) {
    assert.deepEqual(await ask(JSON.stringify(request)), expected, JSON.stringify(request));
  }
  const file = join(home.env.XDG_DATA_HOME, "com.quorvia.windows", "content-cache", "k-1");
  assert.deepEqual([...readFileSync(file)], [0, 1, 2, 255]);
});

test("quorvia-bridge answers malformed lines with an error and goes on", async () => {
  for (const line of ["not json", "[1,2]", '{"args":{}}', '{"cmd":5}']) {
    const answer = await ask(line);
    assert.match(answer.err, /^malformed request/, line);
  }
  assert.deepEqual(await ask('{"cmd":"prevent_sleep","args":{"on":true}}'), { ok: null });
});
