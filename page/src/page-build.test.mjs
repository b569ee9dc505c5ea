import { execFile } from "node:child_process";
import { mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it, test } from "vitest";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const run = promisify(execFile);

const config = {
  backendOrigin: "http://127.0.0.1:4000",
  panelUrl: 'http://127.0.0.1:4000/panel?a=1&b="<x>"',
  s3Endpoint: "http://localhost:4001",
  storageSource: "http://*.localhost:4001",
  defaultBucket: "quorvia-media-test",
};

let work;
beforeAll(async () => {
  work = await mkdtemp(path.join(tmpdir(), "quorvia-page-build-"));
});
afterAll(async () => {
  await rm(work, { recursive: true, force: true });
});

async function build(name, configText) {
  const configPath = path.join(work, `${name}.json`);
  const out = path.join(work, name);
  await writeFile(configPath, configText);
  await run(process.execPath, ["page/build.mjs", "--config", configPath, "--out", out], {
    cwd: ROOT,
  });
  return out;
}

async function failedBuild(args) {
  const error = await run(process.execPath, ["page/build.mjs", ...args], { cwd: ROOT }).then(
    () => new Error("the build succeeded"),
    (failure) => failure,
  );
  expect(error.code).toBe(1);
  return error.stderr;
}

describe("page build", () => {
  let out;
  beforeAll(async () => {
    out = await build("ok", JSON.stringify(config));
  }, 60_000);

  it("writes exactly the page, its module and its style sheet", async () => {
    const files = await readdir(out, { recursive: true });
    expect(files.sort()).toEqual([
      "assets",
      "assets/quorvia.css",
      "assets/quorvia.js",
      "index.html",
    ]);
  });

  it("writes the escaped panel address into the first pairing step", async () => {
    const html = await readFile(path.join(out, "index.html"), "utf8");

    expect(html).toContain(
      "1. Entra a http://127.0.0.1:4000/panel?a=1&amp;b=&quot;&lt;x&gt;&quot; desde tu celular",
    );
    expect(html).toContain('<link rel="stylesheet" href="/assets/quorvia.css" />');
    expect(html).toContain('<script type="module" src="/assets/quorvia.js"></script>');
  });

  it("shows only the pairing screen before any script runs", async () => {
    const html = await readFile(path.join(out, "index.html"), "utf8");
    const doc = new DOMParser().parseFromString(html, "text/html");
    const shown = [...doc.body.querySelectorAll("*")].filter((el) => !el.closest("[hidden]"));

    expect(shown.map((el) => el.id || el.tagName.toLowerCase())).toEqual([
      "pantalla-emparejamiento",
      "h1",
      "codigo",
      "ul",
      "li",
      "li",
      "li",
      "espera-emparejamiento",
    ]);
    expect(doc.getElementById("codigo")?.textContent).toBe("");
    expect(doc.getElementById("espera-emparejamiento")?.textContent).toBe("Esperando vinculación…");
  });

  it("bundles one module and the style sheet beside it", async () => {
    const js = await readFile(path.join(out, "assets/quorvia.js"), "utf8");
    const css = await readFile(path.join(out, "assets/quorvia.css"), "utf8");

    expect(js).toContain('addEventListener("DOMContentLoaded"');
    expect(js).not.toMatch(/\bimport\s*\(|^import /m);
    expect(css).toContain("[hidden]{display:none!important}");
  });

  it("gives the same bytes for the same config, whatever its key order", async () => {
    const reordered = Object.fromEntries(Object.entries(config).reverse());
    const again = await build("again", JSON.stringify(reordered, null, 2));

    for (const file of ["index.html", "assets/quorvia.js", "assets/quorvia.css"]) {
      expect(await readFile(path.join(again, file))).toEqual(await readFile(path.join(out, file)));
    }
    // A whole build: on a loaded machine it takes longer than a test's usual allowance.
  }, 60_000);
});

// Each case is a process start; they run side by side.
describe.concurrent("page build failures", () => {
  test.each([
    ["not JSON", "{", /is not JSON/],
    ["a missing member", JSON.stringify({ ...config, panelUrl: undefined }), /needs "panelUrl"/],
    ["an empty member", JSON.stringify({ ...config, defaultBucket: "" }), /needs "defaultBucket"/],
    ["an unknown member", JSON.stringify({ ...config, panelURL: "x" }), /unknown keys: panelURL/],
    ["an array", "[]", /must be a JSON object/],
  ])("refuses a config with %s", async (name, text, message) => {
    const configPath = path.join(work, `bad-${name.replaceAll(" ", "-")}.json`);
    await writeFile(configPath, text);

    const stderr = await failedBuild(["--config", configPath, "--out", path.join(work, "bad")]);

    expect(stderr).toMatch(message);
  });

  it("refuses a missing config file", async () => {
    const missing = path.join(work, "missing.json");

    const stderr = await failedBuild(["--config", missing, "--out", path.join(work, "bad")]);

    expect(stderr).toContain(`cannot read the build config ${missing}`);
  });

  it("explains its usage when an argument is missing", async () => {
    expect(await failedBuild(["--out", path.join(work, "bad")])).toMatch(/usage: node page\/build/);
  });
});
