import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { makeHome, spawnBridge, startBridge, storeDir, waitFor } from "./harness.mjs";

let home, bridge, answers;

before(() => {
  home = makeHome();
  bridge = spawnBridge({ ...process.env, ...home.env, DISPLAY: "" });
  answers = createInterface({ input: bridge.stdout })[Symbol.asyncIterator]();
});

after(async () => {
  bridge.kill();
  await home.remove();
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
  const file = join(storeDir(home.env), "k-1");
  assert.deepEqual([...readFileSync(file)], [0, 1, 2, 255]);
});

test("quorvia-bridge answers malformed lines with an error and goes on", async () => {
  for (const line of ["not json", "[1,2]", '{"args":{}}', '{"cmd":5}']) {
    const answer = await ask(line);
    assert.match(answer.err, /^malformed request/, line);
  }
  assert.deepEqual(await ask('{"cmd":"prevent_sleep","args":{"on":true}}'), { ok: null });
});

test("quorvia-bridge answers an argument nested a million deep with its error text and goes on", async () => {
  // Deeper than any stack holds by recursion (a Windows main thread has 1 to 2 MiB).
  const depth = 1_000_000;
  const arrays = "[".repeat(depth) + "]".repeat(depth);
  const objects = '{"a":'.repeat(depth) + "1" + "}".repeat(depth);
  const cases = [
    [
      `{"cmd":"load_from_disk","args":{"key":${arrays}}}`,
      "invalid args `key` for command `load_from_disk`: invalid type: sequence, expected a string",
    ],
    [
      `{"cmd":"save_to_disk","args":{"key":"hondo","dataBase64":${objects}}}`,
      "invalid args `dataBase64` for command `save_to_disk`: invalid type: map, expected a string",
    ],
  ];
  for (const [line, expected] of cases) {
    assert.deepEqual(await ask(line), { err: expected }, line.slice(0, 60));
    assert.deepEqual(
      await ask(
        JSON.stringify({ cmd: "save_to_disk", args: { key: "hondo", dataBase64: "AQI=" } }),
      ),
      { ok: null },
      "the next line is answered",
    );
    assert.deepEqual(await ask(JSON.stringify({ cmd: "load_from_disk", args: { key: "hondo" } })), {
      ok: "AQI=",
    });
  }
});

test("quorvia-bridge stores a value of many megabytes read in pieces, and answers its errors exactly", async () => {
  const bytes = Buffer.alloc(5 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7 + 3) & 0xff;
  const text = bytes.toString("base64");
  const file = join(storeDir(home.env), "grande");

  assert.deepEqual(
    await ask(JSON.stringify({ cmd: "save_to_disk", args: { key: "grande", dataBase64: text } })),
    { ok: null },
  );
  assert.ok(readFileSync(file).equals(bytes));
  const loaded = await ask(JSON.stringify({ cmd: "load_from_disk", args: { key: "grande" } }));
  assert.equal(loaded.ok, text);

  // The value in the middle of other members, with escapes JSON allows in it: the same value.
  const slash = text.indexOf("/", 1000);
  const escaped = text.slice(0, slash) + "\\/" + text.slice(slash + 1).replace("A", "\\u0041");
  const line = `{"args":{"dataBase64":"${escaped}","key":"grande"},"cmd":"save_to_disk"}`;
  assert.deepEqual(await ask(line), { ok: null });
  assert.ok(readFileSync(file).equals(bytes));

  // An error deep in the value wins over the key's; nothing is written either way.
  const spoiled = text.slice(0, 4_000_000) + "*" + text.slice(4_000_001);
  for (const key of ["grande", "gran.de"]) {
    assert.deepEqual(
      await ask(JSON.stringify({ cmd: "save_to_disk", args: { key, dataBase64: spoiled } })),
      { err: "Invalid symbol 42, offset 4000000." },
    );
  }
  assert.deepEqual(
    await ask(JSON.stringify({ cmd: "save_to_disk", args: { key: "gran.de", dataBase64: text } })),
    { err: 'clave de caché inválida: "gran.de"' },
  );
  // A request that is not JSON after its value stores nothing.
  assert.match(
    (await ask(`{"cmd":"save_to_disk","args":{"key":"grande","dataBase64":"${text.slice(0, -4)}"}`))
      .err,
    /^malformed request/,
  );
  assert.ok(readFileSync(file).equals(bytes));
  const dir = storeDir(home.env);
  assert.deepEqual(
    readdirSync(dir).filter((name) => name.startsWith(".")),
    [],
    "no temporary file stays",
  );
});

test("a save cut off by a killed process leaves a temporary file that the next start removes, and nothing that only looks like one", async () => {
  // The same home as the other tests: under Wine the data folder is set for the whole prefix.
  const env = { ...process.env, ...home.env, DISPLAY: "" };
  const dir = storeDir(home.env);
  const temporaries = () =>
    readdirSync(dir).filter((name) => /^\.[a-z-]+\.[0-9a-f]{16}\.tmp$/.test(name));
  // Half of a large save: its value goes into a temporary file as it arrives.
  const cut = spawnBridge(env);
  const exited = new Promise((resolve) => cut.on("exit", resolve));
  // Killed with part of the line still unread: what the pipe still held cannot be written.
  cut.stdin.on("error", (error) => {
    if (error.code !== "EPIPE") throw error;
  });
  try {
    const text = Buffer.alloc(4 << 20, 7).toString("base64");
    cut.stdin.write(
      `{"cmd":"save_to_disk","args":{"key":"cortado","dataBase64":"${text.slice(0, text.length / 2)}`,
    );
    await waitFor("the temporary file of the save", () => temporaries().length === 1);
  } finally {
    cut.kill("SIGKILL");
  }
  await exited;
  assert.equal(temporaries().length, 1, "a killed process cleans nothing up");
  const lookalikes = [".cortado.tmp", ".cortado.0123.tmp", "cortado.0123456789abcdef.tmp"];
  for (const name of lookalikes) writeFileSync(join(dir, name), "x");

  const next = startBridge(env);
  assert.deepEqual(await next.ask("load_from_disk", { key: "cortado" }), { ok: null });
  await next.stop();
  assert.deepEqual(temporaries(), []);
  assert.deepEqual(
    lookalikes.filter((name) => !existsSync(join(dir, name))),
    [],
    "names that only look like temporary files stay",
  );
});

test("remove_unused_media takes the unused media files off the disk and leaves everything else", async () => {
  const dir = storeDir(home.env);
  const [kept, unused, alsoUnused, outside, linked] = [
    "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69",
    "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a",
    "ABCDEF01-2345-6789-ABCD-EF0123456789",
    "11111111-2222-4333-8444-555555555555",
    "66666666-7777-4888-9999-aaaaaaaaaaaa",
  ];
  const save = (key, text) =>
    ask(JSON.stringify({ cmd: "save_to_disk", args: { key, dataBase64: btoa(text) } }));
  for (const key of [kept, unused, alsoUnused, "ultimo-contenido-conocido"]) {
    assert.deepEqual(await save(key, key), { ok: null });
  }
  assert.deepEqual(await save("horario-pantalla-apagada", "1"), { ok: null });
  assert.deepEqual(
    await ask(
      JSON.stringify({
        cmd: "guardar_secreto",
        args: { key: "sesion-dsp-token", dataBase64: "dG9r" },
      }),
    ),
    { ok: null },
  );
  // Media-shaped names outside the store, and a link in it that leads out, are not the store's files.
  const outsideFile = join(storeDir(home.env), "..", outside);
  writeFileSync(outsideFile, "fuera");
  // Wine shows a Unix link as the file it leads to and removes that file through it; a store on
  // Windows holds no Unix links, so the Windows build is tried without one.
  const underWine = process.env.QUORVIA_BRIDGE_LAUNCHER !== undefined;
  if (!underWine) symlinkSync(outsideFile, join(dir, linked));
  const before = readdirSync(dir).sort();

  const keep = [kept, `../${outside}`, linked, "", "a\u0000b"];
  assert.deepEqual(await ask(JSON.stringify({ cmd: "remove_unused_media", args: { keep } })), {
    ok: 2,
  });
  assert.deepEqual(
    readdirSync(dir).sort(),
    before.filter((name) => name !== unused && name !== alsoUnused),
  );
  assert.equal(readFileSync(join(dir, kept), "utf8"), kept);
  assert.equal(readFileSync(outsideFile, "utf8"), "fuera");
  assert.deepEqual(await ask(JSON.stringify({ cmd: "remove_unused_media", args: { keep: [] } })), {
    ok: 1,
  });
  if (!underWine) assert.ok(readdirSync(dir).includes(linked), "a link is left alone");
  assert.deepEqual(
    await ask(JSON.stringify({ cmd: "remove_unused_media", args: { keep: kept } })).then(
      (a) => a.err,
    ),
    `invalid args \`keep\` for command \`remove_unused_media\`: invalid type: string "${kept}", expected a sequence of strings`,
  );
  assert.equal(readFileSync(outsideFile, "utf8"), "fuera");
});
