#!/usr/bin/env node
// CLI: node dev-backend/server.mjs [--port 4000] [--media-port 4001] [--auto-link]
//      [--auto-link-delay MS] [--demo] [--code-ttl SECONDS] [--media-dir DIR] [--verbose]
import { parseArgs } from "node:util";
import { startDevBackend } from "./index.mjs";

const USAGE = `Quorvia local dev backend (loopback only)

  --port N             REST, Socket.IO and operator panel (default 4000)
  --media-port N       S3-style media server (default 4001)
  --auto-link          link a pairing code on its first status poll
  --auto-link-delay MS link a pairing code MS milliseconds after it is issued
  --demo               newly linked devices get the demo playlist
  --code-ttl SECONDS   lifetime of a pairing code (default 600)
  --media-dir DIR      cache directory of the generated demo media
  --verbose            print every request and realtime event
  --help`;

const { values } = parseArgs({
  options: {
    port: { type: "string", default: "4000" },
    "media-port": { type: "string", default: "4001" },
    "auto-link": { type: "boolean", default: false },
    "auto-link-delay": { type: "string" },
    demo: { type: "boolean", default: false },
    "code-ttl": { type: "string", default: "600" },
    "media-dir": { type: "string" },
    verbose: { type: "boolean", default: false },
    help: { type: "boolean", default: false },
  },
});

if (values.help) {
  console.log(USAGE);
  process.exit(0);
}

const number = (name) => {
  const value = Number(values[name]);
  if (!Number.isInteger(value) || value < 0) {
    console.error(`--${name} needs a whole number\n\n${USAGE}`);
    process.exit(2);
  }
  return value;
};

const delay = values["auto-link-delay"] === undefined ? null : number("auto-link-delay");
const started = Date.now();
const backend = await startDevBackend({
  port: number("port"),
  mediaPort: number("media-port"),
  autoLink: delay ?? values["auto-link"],
  demo: values.demo,
  codeTtlMs: number("code-ttl") * 1000,
  ...(values["media-dir"] ? { mediaDir: values["media-dir"] } : {}),
});

console.log(`Quorvia dev backend ready in ${Date.now() - started} ms
  backend origin   ${backend.url}   (Socket.IO path /socket.io/, namespace /realtime)
  operator panel   ${backend.operatorUrl}
  media (S3-style) http://<bucket>.localhost:${backend.mediaPort}/<path>/<key>
                   e.g. ${backend.mediaAddress(backend.defaultBucket, "demo", "clip.mp4")}
  auto-link ${delay !== null ? `after ${delay} ms` : values["auto-link"] ? "on first poll" : "off"}, demo ${values.demo ? "on" : "off"}`);

if (values.verbose) {
  backend.onLog((entry) => {
    // The panel polls every 2 s; its traffic would drown the player's.
    if (entry.path.startsWith("/operador/") || entry.path.startsWith("/panel")) return;
    const what =
      entry.server === "realtime"
        ? `${entry.direction === "in" ? "<-" : "->"} ${entry.event} ${entry.body}`
        : `${entry.method} ${entry.host}${entry.url}`;
    console.log(`${entry.time} ${entry.server.padEnd(8)} ${what}`);
  });
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, async () => {
    await backend.stop();
    process.exit(0);
  });
}
