// Real H.264 encodes of one test picture at a constant bit rate, so that clips of any size can be
// made in seconds: the encoder pads each second to the rate with filler data, which decoders
// read past, so a large clip costs the engine what a small one does to decode.
import { execFile } from "node:child_process";
import { statSync } from "node:fs";
import { promisify } from "node:util";

const run = promisify(execFile);

/** Encodes `seconds` of 640x360 video at 25 fps into `file` of about `bytes`; answers its size. */
export async function encodeClip(file, { bytes, seconds = 12 }) {
  const bitRate = Math.floor((bytes * 8) / seconds);
  await run("ffmpeg", [
    ...["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=640x360:r=25:d=${seconds}`],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an"],
    ...["-x264-params", "nal-hrd=cbr:force-cfr=1"],
    ...["-b:v", String(bitRate), "-minrate", String(bitRate), "-maxrate", String(bitRate)],
    ...["-bufsize", String(Math.floor(bitRate / 25) * 2)],
    ...["-movflags", "+faststart", file],
  ]);
  return statSync(file).size;
}
