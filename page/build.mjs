// Builds the page: node page/build.mjs --config <build-config.json> --out <dir>
// Writes <out>/index.html, <out>/assets/quorvia.js and <out>/assets/quorvia.css.
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const PAGE_DIR = path.dirname(fileURLToPath(import.meta.url));
const ROOT_DIR = path.dirname(PAGE_DIR);
const CONFIG_KEYS = ["backendOrigin", "panelUrl", "s3Endpoint", "storageSource", "defaultBucket"];
const CONFIG_GLOBAL = "__QUORVIA_BUILD_CONFIG__";
const PANEL_URL_PLACEHOLDER = "%QUORVIA_PANEL_URL%";

class BuildError extends Error {}

function readArgs(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: argv,
      options: { config: { type: "string" }, out: { type: "string" } },
      strict: true,
    }));
  } catch (error) {
    throw new BuildError(error.message);
  }
  if (!values.config || !values.out) {
    throw new BuildError("usage: node page/build.mjs --config <build-config.json> --out <dir>");
  }
  return { configPath: values.config, outDir: values.out };
}

async function readConfig(configPath) {
  let text;
  try {
    text = await readFile(configPath, "utf8");
  } catch (error) {
    throw new BuildError(`cannot read the build config ${configPath}: ${error.message}`);
  }
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    throw new BuildError(`the build config ${configPath} is not JSON: ${error.message}`);
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new BuildError(`the build config ${configPath} must be a JSON object`);
  }
  const unknown = Object.keys(parsed).filter((key) => !CONFIG_KEYS.includes(key));
  if (unknown.length > 0) {
    throw new BuildError(`the build config ${configPath} has unknown keys: ${unknown.join(", ")}`);
  }
  // A fixed key order keeps the bundle byte-identical whatever order the file uses.
  const config = {};
  for (const key of CONFIG_KEYS) {
    const value = parsed[key];
    if (typeof value !== "string" || value === "") {
      throw new BuildError(`the build config ${configPath} needs "${key}" as a non-empty text`);
    }
    config[key] = value;
  }
  return config;
}

function escapeHtml(text) {
  return text.replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );
}

async function renderHtml(config) {
  const template = await readFile(path.join(PAGE_DIR, "index.html"), "utf8");
  const parts = template.split(PANEL_URL_PLACEHOLDER);
  if (parts.length !== 2) {
    throw new BuildError(`page/index.html must hold ${PANEL_URL_PLACEHOLDER} exactly once`);
  }
  return parts.join(escapeHtml(config.panelUrl));
}

async function bundle(options) {
  // Loaded only once the config is known to be good, so a bad one fails fast.
  const esbuild = await import("esbuild");
  try {
    const result = await esbuild.build({
      absWorkingDir: ROOT_DIR,
      bundle: true,
      write: false,
      charset: "utf8",
      logLevel: "silent",
      ...options,
    });
    return result.outputFiles[0].contents;
  } catch (error) {
    const messages = error.errors
      ? await esbuild.formatMessages(error.errors, { kind: "error" })
      : [error.message];
    throw new BuildError(`esbuild failed:\n${messages.join("")}`);
  }
}

async function build({ configPath, outDir }) {
  const config = await readConfig(configPath);
  const [html, js, css] = await Promise.all([
    renderHtml(config),
    bundle({
      entryPoints: ["page/src/main.ts"],
      outfile: "quorvia.js",
      format: "esm",
      platform: "browser",
      target: "es2022",
      splitting: false,
      define: { [CONFIG_GLOBAL]: JSON.stringify(config) },
    }),
    bundle({ entryPoints: ["page/styles.css"], outfile: "quorvia.css", minify: true }),
  ]);
  await mkdir(path.join(outDir, "assets"), { recursive: true });
  await Promise.all([
    writeFile(path.join(outDir, "index.html"), html),
    writeFile(path.join(outDir, "assets", "quorvia.js"), js),
    writeFile(path.join(outDir, "assets", "quorvia.css"), css),
  ]);
}

try {
  await build(readArgs(process.argv.slice(2)));
} catch (error) {
  console.error(`page build: ${error instanceof Error ? error.message : String(error)}`);
  process.exitCode = 1;
}
