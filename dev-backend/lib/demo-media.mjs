// Generates the demo media with ffmpeg, once, into a cache directory. Run directly to
// (re)generate: node dev-backend/lib/demo-media.mjs [dir]
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);

// Bump when a recipe changes: a new version is a new directory, so no cache is ever rewritten
// in place while a running server serves it.
const RECIPE_VERSION = 1;
export const DEFAULT_MEDIA_DIR = fileURLToPath(
  new URL(`../.demo-media/v${RECIPE_VERSION}/`, import.meta.url),
);
const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

export const DEMO_FILES = {
  pngImage: "bienvenida.png",
  jpegImage: "promocion.jpg",
  video: "clip.mp4",
  audio: "tono.mp3",
  html: "pagina.html",
};

/** The directory holding every demo file, generated first when missing. */
export async function ensureDemoMedia(dir = DEFAULT_MEDIA_DIR) {
  const target = resolve(dir);
  if (await isComplete(target)) return { dir: target, generatedMs: null };
  const started = Date.now();
  // Built aside and renamed into place: an interrupted run leaves no half cache, and parallel
  // starts (test workers) do not see each other's partial files.
  const scratch = `${target}.tmp-${process.pid}-${Date.now()}`;
  await mkdir(scratch, { recursive: true });
  try {
    await generate(scratch);
    await rename(scratch, target).catch(async (error) => {
      // Another process got there first; an incomplete leftover needs a person to look.
      if (!(await isComplete(target))) throw error;
    });
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
  return { dir: target, generatedMs: Date.now() - started };
}

async function isComplete(dir) {
  try {
    const manifest = JSON.parse(await readFile(join(dir, "manifest.json"), "utf8"));
    return (
      manifest.version === RECIPE_VERSION &&
      Object.values(DEMO_FILES).every((name) => existsSync(join(dir, name)))
    );
  } catch {
    return false;
  }
}

async function generate(dir) {
  const label = async (name, text) => {
    const file = join(dir, `${name}.txt`);
    await writeFile(file, text);
    return file;
  };
  const banner = async (name, text, size, y = "(h-text_h)/2", extra = "") => {
    if (!existsSync(FONT)) return "";
    const file = await label(name, text);
    return `,drawtext=fontfile=${FONT}:textfile=${file}:fontsize=${size}:fontcolor=white:x=(w-text_w)/2:y=${y}${extra}`;
  };
  const still = async (name, color, text) => [
    "-f",
    "lavfi",
    "-i",
    `color=c=${color}:s=1280x720:d=1${await banner(name, text, 96)}`,
    "-frames:v",
    "1",
  ];

  const jobs = [
    ffmpeg([...(await still("png", "0x1d4ed8", "Quorvia · PNG")), join(dir, DEMO_FILES.pngImage)]),
    ffmpeg([
      ...(await still("jpg", "0xea580c", "Quorvia · JPEG")),
      "-q:v",
      "3",
      join(dir, DEMO_FILES.jpegImage),
    ]),
    ffmpeg([
      "-f",
      "lavfi",
      "-i",
      `testsrc2=s=1280x720:r=25:d=6${await banner("mp4", "Quorvia · H.264 + AAC", 72, "h-text_h-40", ":box=1:boxcolor=black@0.6:boxborderw=16")}`,
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=48000:d=6",
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      "-profile:v",
      "main",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-b:a",
      "128k",
      "-movflags",
      "+faststart",
      "-shortest",
      join(dir, DEMO_FILES.video),
    ]),
    ffmpeg([
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=660:sample_rate=44100:d=5",
      "-c:a",
      "libmp3lame",
      "-b:a",
      "128k",
      join(dir, DEMO_FILES.audio),
    ]),
    writeFile(join(dir, DEMO_FILES.html), DEMO_HTML),
  ];
  await Promise.all(jobs);
  for (const name of ["png", "jpg", "mp4"]) await rm(join(dir, `${name}.txt`), { force: true });
  await writeFile(join(dir, "manifest.json"), JSON.stringify({ version: RECIPE_VERSION }) + "\n");
}

async function ffmpeg(args) {
  try {
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
  } catch (error) {
    const detail = error.code === "ENOENT" ? "ffmpeg is not installed" : error.stderr || error;
    throw new Error(`Demo media generation failed: ${detail}`);
  }
}

const DEMO_HTML = `<!doctype html>
<html lang="es">
  <head>
    <meta charset="utf-8" />
    <title>Quorvia · HTML</title>
    <style>
      html,
      body {
        margin: 0;
        height: 100%;
        background: #4c1d95;
        color: #fff;
        font: bold 6vh sans-serif;
        display: flex;
        align-items: center;
        justify-content: center;
        text-align: center;
      }
    </style>
  </head>
  <body>
    <p>Quorvia · página HTML de demostración</p>
  </body>
</html>
`;

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? DEFAULT_MEDIA_DIR;
  await rm(dir, { recursive: true, force: true });
  const { generatedMs } = await ensureDemoMedia(dir);
  console.log(`Demo media in ${resolve(dir)} (${generatedMs} ms)`);
}
