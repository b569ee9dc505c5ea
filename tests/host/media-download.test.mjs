// Media downloads on the real program stream into the content store and resume: after a broken
// link, after a kill -9 of the player, from a server without ranges; and a file that keeps
// arriving short is never stored. What the player asked for is read from the dev backend's log,
// what it kept from its store directory.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, watch } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startDevBackend } from "../../dev-backend/index.mjs";
import { BUCKET } from "./content-fixtures.mjs";
import {
  attachDriver,
  backendPorts,
  makeHome,
  startDisplay,
  startPlayer,
  storeDir,
  sha256File,
  storeToken,
  videoPlaying,
  waitFor,
} from "./harness.mjs";
import { encodeClip } from "./video-clips.mjs";

// The page hands the host 4 MiB pieces: the partial grows by that much at a time.
const PIECE_BYTES = 4 * 1024 * 1024;
// A failed download is tried again at once from its fallback address (here the same), then
// after 5 s: a few requests and a whole download fit.
const STORED_WITHIN_MS = 90_000;
// Answers that break are paced, so that their bytes reach the page before the break, as over a
// real link: a local answer is all in flight at once, and what the page has not read of a body
// when its connection fails is lost with it.
const PACE_BPS = 4 << 20;

const sizeOf = (file) => statSync(file, { throwIfNoEntry: false })?.size ?? null;

/** The first byte a `Range: bytes=N-` or `bytes=N-M` header asks for; null for any other (or none). */
const rangeStart = (entry) => {
  const found = /^bytes=(\d+)-(\d*)$/.exec(entry.headers.range ?? "");
  return found ? Number(found[1]) : null;
};

let backend, display, clipDir, clip;

before(async () => {
  clipDir = mkdtempSync(join(tmpdir(), "quorvia-media-download-"));
  const file = join(clipDir, "clip.mp4");
  // A few pieces' worth, so that a cut or a kill falls between pieces.
  const size = await encodeClip(file, { bytes: 10_000_000 });
  clip = { file, size, sha256: await sha256File(file) };
  backend = await startDevBackend({ ...backendPorts, demoMedia: false });
  display = await startDisplay();
});

after(async () => {
  await display?.stop();
  await backend?.stop();
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});

/**
 * A home whose device has a playlist of the clip alone, under an object of its own; the player
 * is started by the test, after the faults it needs are set, and ends with the test.
 */
async function setUp(t) {
  const mulUuid = randomUUID();
  const key = `${mulUuid}.mp4`;
  backend.putObject(BUCKET, `medios/${key}`, { file: clip.file, contentType: "video/mp4" });
  const home = makeHome();
  const players = [];
  t.after(async () => {
    for (const app of players) app.player.kill("SIGKILL");
    await home.remove();
  });
  const token = `tok-${randomUUID()}`;
  const device = backend.createDevice({ nombre: "pantalla", dspToken: token });
  await storeToken(home, token);
  backend.assign(device.dspUuid, {
    tipo: "playlist",
    items: [
      { mulUuid, bucket: BUCKET, path: "medios", key, nombre: "clip", tipo: "video", orden: 0 },
    ],
  });
  const path = `/medios/${key}`;
  const store = storeDir(home.env);
  mkdirSync(store, { recursive: true });
  return {
    home,
    path,
    store,
    mulUuid,
    stored: join(store, mulUuid),
    partial: join(store, `${mulUuid}.partial`),
    /** The media server's log of this object: every request, whatever it asked. */
    requests: () => backend.log({ server: "media", path }),
    gets: () => backend.log({ server: "media", method: "GET", path }),
    async start() {
      const app = await startPlayer(display, home);
      players.push(app);
      return app;
    },
  };
}

const storedFile = (setup) =>
  waitFor("the clip in the store", () => existsSync(setup.stored), {
    timeoutMs: STORED_WITHIN_MS,
    everyMs: 250,
  });

/** The clip shows from the player's store address. */
async function playsFromStore(app) {
  const driver = await attachDriver(app.inspectorPort);
  try {
    assert.match(await videoPlaying(driver), /^quorvia:\/\/media\.localhost\//);
  } finally {
    await driver.stop();
  }
}

describe("media downloads on the real program", () => {
  // The link breaks once, part-way; the retry asks for the rest, which a server with ranges
  // continues and one without answers whole.
  const cutCases = [
    {
      name: "a download cut part-way resumes with a range, and the clip plays from the store",
      noRanges: false,
      retry: { status: 206 },
    },
    {
      name: "a server without ranges answers the resumed request whole: the player starts over",
      noRanges: true,
      retry: { status: 200 },
    },
  ];
  for (const { name, noRanges, retry } of cutCases) {
    test(name, async (t) => {
      const setup = await setUp(t);
      const cut = Math.floor(clip.size * 0.4);
      backend.addFault({
        server: "media",
        path: setup.path,
        throttleBps: PACE_BPS,
        cutAfterBytes: cut,
        times: 1,
      });
      if (noRanges) backend.addFault({ server: "media", path: setup.path, noRanges: true });
      const app = await setup.start();
      await storedFile(setup);

      const gets = setup.gets();
      assert.equal(gets.length, 2, JSON.stringify(gets.map((g) => g.headers.range ?? null)));
      const [first, second] = gets;
      assert.equal(rangeStart(first), 0);
      assert.deepEqual([first.bytesSent, first.completo], [cut, false]);
      const from = rangeStart(second);
      assert.ok(from > 0 && from <= cut, `the retry asked for bytes=${from}- after ${cut} bytes`);
      assert.deepEqual([second.status, second.completo], [retry.status, true]);
      assert.equal(await sha256File(setup.stored), clip.sha256, "the stored bytes are the clip's");
      assert.deepEqual(
        [sizeOf(setup.partial), sizeOf(`${setup.partial}.json`)],
        [null, null],
        "no partial left beside the stored file",
      );
      if (!noRanges) {
        // What arrived before the cut was kept: the rest came once, and nothing else came.
        const sent = setup.requests().reduce((sum, entry) => sum + entry.bytesSent, 0);
        assert.ok(sent < 1.1 * clip.size, `${sent} bytes sent for a clip of ${clip.size}`);
      }
      await playsFromStore(app);
    });
  }

  test("a player killed mid-download resumes it with a range once started again", async (t) => {
    const setup = await setUp(t);
    // About 10 s for the whole clip: a piece is in the partial well before the end.
    backend.addFault({ server: "media", path: setup.path, throttleBps: 1 << 20, times: 1 });
    const first = await setup.start();
    await waitFor("a piece in the partial", () => sizeOf(setup.partial) >= PIECE_BYTES, {
      timeoutMs: 60_000,
    });
    first.player.kill("SIGKILL");
    await first.player.exited;
    await waitFor("the engine's processes to end", () => setup.home.pss() === 0);
    const kept = sizeOf(setup.partial);
    assert.ok(kept < clip.size, `${kept} of ${clip.size} bytes kept`);
    assert.equal(existsSync(setup.stored), false, "killed before the download ended");

    await setup.start();
    await storedFile(setup);
    const gets = setup.gets();
    assert.deepEqual(
      gets.map((entry) => [rangeStart(entry), entry.completo]),
      [
        [0, false],
        [kept, true],
      ],
    );
    assert.equal(gets[1].status, 206);
    assert.equal(await sha256File(setup.stored), clip.sha256, "the stored bytes are the clip's");
  });

  test("a file that keeps arriving short is never stored, its partial kept and grown", async (t) => {
    const setup = await setUp(t);
    const cut = Math.floor(clip.size * 0.3);
    backend.addFault({
      server: "media",
      path: setup.path,
      throttleBps: PACE_BPS,
      cutAfterBytes: cut,
      times: 1000,
    });
    // Every name that appears in the store, however briefly: the stored file would come by
    // rename, and a wait ends as soon as it does.
    const appeared = new Set();
    let storedAppeared;
    const stored = new Promise((_, reject) => (storedAppeared = reject));
    stored.catch(() => undefined);
    const unlessStored = (wait) => Promise.race([wait, stored]);
    const watcher = watch(setup.store, (_event, name) => {
      if (!name) return;
      appeared.add(name);
      if (name === setup.mulUuid) storedAppeared(new Error("a short file became the stored one"));
    });
    try {
      await setup.start();
      const firstGet = await unlessStored(
        backend.waitForLog(
          { server: "media", method: "GET", path: setup.path },
          { timeoutMs: 60_000 },
        ),
      );
      const retry = await unlessStored(
        backend.waitForLog(
          { server: "media", method: "GET", path: setup.path, since: firstGet.seq },
          { timeoutMs: 60_000 },
        ),
      );
      const from = rangeStart(retry);
      assert.ok(from > 0 && from <= cut, `the retry asked for bytes=${from}- after ${cut} bytes`);
      // The retry's bytes, cut again, join the partial: it holds more than the first answer gave.
      await unlessStored(
        waitFor("the retry's bytes in the partial", () => sizeOf(setup.partial) > from, {
          timeoutMs: 60_000,
        }),
      );
    } finally {
      watcher.close();
    }
    assert.ok(appeared.has(`${setup.mulUuid}.partial`), [...appeared].join(", "));
    assert.equal(appeared.has(setup.mulUuid), false, "a short file became the stored one");
    assert.equal(existsSync(setup.stored), false);
    // It holds the clip's first bytes, as they came over the answers, and nothing else.
    const kept = readFileSync(setup.partial);
    const sent = setup.gets().reduce((sum, entry) => sum + entry.bytesSent, 0);
    assert.ok(kept.length <= sent, `${kept.length} bytes kept of ${sent} sent`);
    assert.ok(
      kept.equals(readFileSync(clip.file).subarray(0, kept.length)),
      "the clip's own bytes",
    );
  });
});
