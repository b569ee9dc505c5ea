// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  createRequestOpener,
  type BodyEnd,
  type ChunkSink,
  type DownloadProgress,
  type Fetch,
  type RequestOptions,
} from "./download";
import { createMediaDownloader, type PartialStore } from "./media-download";

type Report = [received: number, total: number | null, slow: boolean];

function recordProgress(): { onProgress: DownloadProgress; reports: Report[] } {
  const reports: Report[] = [];
  return { reports, onProgress: (r, t, l) => reports.push([r, t, l]) };
}

/** Records how a promise settled, so a test can tell that it is still pending. */
function observe<T>(promise: Promise<T>): { state: () => "pending" | "fulfilled" | "rejected" } {
  let state: "pending" | "fulfilled" | "rejected" = "pending";
  promise.then(
    () => (state = "fulfilled"),
    () => (state = "rejected"),
  );
  return { state: () => state };
}

/** Counts the abort listeners still attached to a signal. */
function watchListeners(signal: AbortSignal): () => number {
  const active = new Set<unknown>();
  const add = signal.addEventListener.bind(signal);
  const remove = signal.removeEventListener.bind(signal);
  vi.spyOn(signal, "addEventListener").mockImplementation((tipo, listener, options) => {
    if (tipo === "abort") active.add(listener);
    add(tipo, listener, options);
  });
  vi.spyOn(signal, "removeEventListener").mockImplementation((tipo, listener, options) => {
    if (tipo === "abort") active.delete(listener);
    remove(tipo, listener, options);
  });
  return () => active.size;
}

/** A server stand-in whose body the test feeds chunk by chunk. */
function fakeServer(
  options: {
    status?: number;
    statusText?: string;
    headers?: Record<string, string>;
    withoutResponse?: boolean;
  } = {},
) {
  let control: ReadableStreamDefaultController<Uint8Array> | undefined;
  let cancelled = false;
  // Like a server whose client hung up, it ignores chunks sent after the body was cancelled.
  const body = new ReadableStream<Uint8Array>({
    start: (c) => void (control = c),
    cancel: () => void (cancelled = true),
  });
  const requests: { url: string; init: RequestInit }[] = [];
  const fetch: Fetch = (url, init) => {
    requests.push({ url, init });
    if (options.withoutResponse) return new Promise<Response>(() => undefined);
    const { status = 200, statusText, headers } = options;
    return Promise.resolve(new Response(body, { status, statusText, headers }));
  };
  return {
    fetch,
    requests,
    send: (n: number) => {
      if (!cancelled) control?.enqueue(new Uint8Array(n).fill(7));
    },
    cancelled: () => cancelled,
    close: () => control?.close(),
    fail: (error: unknown) => control?.error(error),
    requestSignal: (): AbortSignal | null | undefined => requests[0]?.init.signal,
  };
}

const S3_URL = "https://quorvia-produccion.s3.example/videos/a.mp4";

/** An opener on a fake clock over `fetch`. */
function openerOn(fetch: Fetch) {
  const clock = new FakeScheduler();
  return { clock, open: createRequestOpener({ scheduler: clock, clock: clock.clock, fetch }) };
}

/** Opens `url` and reads its body into a list of chunks; the sink is the test's if given. */
function download(
  open: ReturnType<typeof createRequestOpener>,
  options?: RequestOptions,
  onProgress?: DownloadProgress,
  sink?: ChunkSink,
) {
  const chunks: Uint8Array[] = [];
  const end: Promise<BodyEnd> = open(S3_URL, options).then((answer) =>
    answer.read(sink ?? ((chunk) => void chunks.push(chunk)), onProgress),
  );
  const bytes = () => chunks.reduce((total, chunk) => total + chunk.length, 0);
  return { end, chunks, bytes };
}

describe("createRequestOpener on a fake clock", () => {
  it.each<[string, number | undefined, Record<string, string>]>([
    ["without a start", undefined, {}],
    ["from byte 0", 0, { Range: "bytes=0-" }],
    ["from byte 4096", 4096, { Range: "bytes=4096-" }],
  ])(
    "sends one uncached GET %s and streams the chunks in order into the sink",
    async (_testCase, from, headers) => {
      const server = fakeServer({ headers: { "content-length": "6" } });
      const { clock, open } = openerOn(server.fetch);
      const { onProgress, reports } = recordProgress();

      const answer = await open(S3_URL, { from });
      const chunks: number[][] = [];
      const end = answer.read((chunk) => void chunks.push(Array.from(chunk)), onProgress);
      server.send(1);
      await clock.advance(100);
      server.send(2);
      await clock.advance(100);
      server.send(3);
      server.close();

      await expect(end).resolves.toBe("ended");
      expect(answer).toMatchObject({ status: 200, length: 6 });
      expect(chunks).toEqual([[7], [7, 7], [7, 7, 7]]);
      expect(reports).toEqual([
        [1, 6, false],
        [3, 6, false],
        [6, 6, false],
      ]);
      expect(server.requests).toHaveLength(1);
      expect(server.requests[0]?.url).toBe(S3_URL);
      expect(server.requests[0]?.init).toMatchObject({
        method: "GET",
        credentials: "omit",
        cache: "no-store",
      });
      expect(server.requests[0]?.init.headers).toEqual(headers);
      expect(clock.pending).toBe(0);
    },
  );

  it.each([
    ["absent", undefined, null],
    ["empty", "", null],
    ["not a number", "muchos", null],
    ["negative", "-5", null],
    ["a number", "4096", 4096],
  ])("reads a content-length that is %s as the length %s", async (_testCase, header, length) => {
    const headers = header === undefined ? undefined : { "content-length": header };
    const server = fakeServer({ headers });
    const { open } = openerOn(server.fetch);
    const { onProgress, reports } = recordProgress();

    const result = download(open, undefined, onProgress);
    server.send(10);
    server.close();

    await expect(result.end).resolves.toBe("ended");
    expect(result.bytes()).toBe(10);
    expect(reports).toEqual([[10, length, false]]);
  });

  it.each([
    ["without content-length", {}, [0, 0, false]],
    ["with content-length", { "content-length": "25" }, [0, 25, false]],
  ])("reads an answer without a body stream at once, %s", async (_testCase, headers, report) => {
    const { clock, open } = openerOn(() =>
      Promise.resolve(new Response(null, { status: 200, headers })),
    );
    const { onProgress, reports } = recordProgress();

    const result = download(open, undefined, onProgress);

    await expect(result.end).resolves.toBe("ended");
    expect(result.chunks).toEqual([new Uint8Array(0)]);
    expect(reports).toEqual([report]);
    expect(clock.pending).toBe(0);
  });

  it.each([
    ["before the headers", true],
    ["after the headers, before the first chunk", false],
  ])(
    "aborts a request that stalls %s 15 s after it started",
    async (_testCase, withoutResponse) => {
      const server = fakeServer({ withoutResponse });
      const { clock, open } = openerOn(server.fetch);

      const { end } = download(open);
      const observed = observe(end);
      await clock.advance(14_999);
      expect(observed.state()).toBe("pending");
      expect(server.requestSignal()?.aborted).toBe(false);

      await clock.advance(1);
      await expect(end).rejects.toMatchObject({ name: "AbortError" });
      expect(server.requestSignal()?.aborted).toBe(true);
      expect(clock.pending).toBe(0);
    },
  );

  it("re-arms the idle limit with every chunk and aborts 15 s after the last one", async () => {
    const server = fakeServer();
    const { clock, open } = openerOn(server.fetch);

    const observed = observe(download(open).end);
    await clock.advance(10_000);
    server.send(1);
    await clock.advance(10_000);
    server.send(1);
    await clock.advance(14_999);
    expect(observed.state()).toBe("pending");
    await clock.advance(1);
    expect(observed.state()).toBe("rejected");
    expect(server.cancelled()).toBe(true);
    expect(clock.pending).toBe(0);
  });

  it.each<[string, number | undefined, "trickle" | "silent body" | "no headers", BodyEnd | null]>([
    ["the default 300 s, chunks arriving", undefined, "trickle", "limit"],
    ["a given 20 s, chunks arriving", 20_000, "trickle", "limit"],
    ["a given 10 s, before any byte of the body", 10_000, "silent body", null],
    ["a given 10 s, before the headers", 10_000, "no headers", null],
  ])("stops at the overall limit of %s", async (_testCase, limitMs, link, expected) => {
    const server = fakeServer({ withoutResponse: link === "no headers" });
    const { clock, open } = openerOn(server.fetch);
    const { end, bytes } = download(open, limitMs === undefined ? {} : { limitMs });
    const observed = observe(end);
    const stopTrickle =
      link === "trickle" ? clock.cada(6_000, () => server.send(1)) : () => undefined;
    const stopsAt = limitMs ?? 300_000;

    await clock.advance(stopsAt - 1);
    expect(observed.state()).toBe("pending");
    await clock.advance(1);
    stopTrickle();

    if (expected === null) {
      await expect(end).rejects.toMatchObject({ name: "AbortError" });
    } else {
      // The link works: what arrived is kept and the rest can be asked for at once.
      await expect(end).resolves.toBe(expected);
      expect(bytes()).toBe(Math.floor((stopsAt - 1) / 6_000));
    }
    expect(server.requestSignal()?.aborted).toBe(true);
    expect(server.cancelled()).toBe(link !== "no headers");
    expect(clock.pending).toBe(0);
  });

  it("reports a 10 KB/s link as slow from the first report at or after 3 s, never before", async () => {
    const server = fakeServer({ headers: { "content-length": "10000000" } });
    const { clock, open } = openerOn(server.fetch);
    const { onProgress, reports } = recordProgress();

    const observed = observe(download(open, undefined, onProgress).end);
    const stopTrickle = clock.cada(700, () => server.send(7_168));
    await clock.advance(7_000);
    stopTrickle();

    // Chunks at 0.7 s, 1.4 s, ... 7 s: the first at or after 3 s is the 5th (3.5 s).
    expect(reports.map(([, , slow]) => slow)).toEqual([
      false,
      false,
      false,
      false,
      true,
      true,
      true,
      true,
      true,
      true,
    ]);
    expect(reports[9]).toEqual([71_680, 10_000_000, true]);
    expect(observed.state()).toBe("pending");
    server.close();
    await clock.advance(0);
    expect(observed.state()).toBe("fulfilled");
  });

  it("changes the slow flag only when a window of 3 s closes, keeping it in between", async () => {
    const server = fakeServer();
    const { clock, open } = openerOn(server.fetch);
    const { onProgress, reports } = recordProgress();

    const { end } = download(open, undefined, onProgress);
    // One chunk a second: three slow ones (10 KB), then fast ones (30 KB).
    for (const kb of [10, 10, 10, 30, 30, 30, 30]) {
      await clock.advance(1_000);
      server.send(kb * 1024);
    }
    server.close();
    await end;

    expect(reports.map(([, , slow]) => slow)).toEqual([
      false, // 1 s
      false, // 2 s
      true, // 3 s: the first window ran at 10 KB/s
      true, // 4 s: kept
      true, // 5 s: kept
      false, // 6 s: the second window ran at 30 KB/s
      false, // 7 s
    ]);
  });

  it("reads the next chunk only once the sink is done, and the sink's time is no silence of the link", async () => {
    const server = fakeServer();
    const { clock, open } = openerOn(server.fetch);
    const taken: number[] = [];
    const writes: (() => void)[] = [];
    const sink: ChunkSink = (chunk) =>
      new Promise<void>((done) => {
        taken.push(chunk.length);
        writes.push(done);
      });

    const { end } = download(open, undefined, undefined, sink);
    const observed = observe(end);
    await clock.advance(0);
    server.send(1);
    server.send(2);
    await clock.advance(0);
    expect(taken).toEqual([1]);

    // A write slower than the idle limit, with the next chunk waiting.
    await clock.advance(20_000);
    expect(observed.state()).toBe("pending");
    expect(taken).toEqual([1]);
    writes[0]?.();
    await clock.advance(0);
    expect(taken).toEqual([1, 2]);

    // The idle limit counts from the end of the last write.
    writes[1]?.();
    await clock.advance(14_999);
    expect(observed.state()).toBe("pending");
    await clock.advance(1);
    await expect(end).rejects.toMatchObject({ name: "AbortError" });
    expect(clock.pending).toBe(0);
  });

  it.each([
    ["already aborted when called", "before"],
    ["aborted while waiting for the headers", "head"],
    ["aborted during the read", "read"],
  ] as const)(
    "fails with the engine's abort failure when the caller's signal is %s",
    async (_testCase, when) => {
      const server = fakeServer({ withoutResponse: when === "head" });
      const { clock, open } = openerOn(server.fetch);
      const caller = new AbortController();
      const listeners = watchListeners(caller.signal);
      if (when === "before") caller.abort();

      const { end } = download(open, { signal: caller.signal });
      const observed = observe(end);
      if (when !== "before") {
        if (when === "read") server.send(1);
        await clock.advance(100);
        expect(observed.state()).toBe("pending");
        caller.abort(new Error("motivo del llamador"));
      }

      await expect(end).rejects.toMatchObject({ name: "AbortError" });
      expect(server.requestSignal()?.aborted).toBe(true);
      // The half-read body is released, not left to the stream to notice the abort.
      expect(server.cancelled()).toBe(when === "read");
      expect(listeners()).toBe(0);
      expect(clock.pending).toBe(0);
    },
  );

  it.each([
    ["a network failure", "network"],
    ["a failure during the read", "read"],
    ["a read to the end", "ended"],
    ["an answer given up unread with cancel()", "cancel"],
  ] as const)("clears its timers and caller listener after %s", async (_testCase, outcome) => {
    const server = fakeServer({ status: 503, statusText: "Slow Down" });
    const networkError = new TypeError("Failed to fetch");
    const { clock, open } = openerOn((url, init) =>
      outcome === "network" ? Promise.reject(networkError) : server.fetch(url, init),
    );
    const caller = new AbortController();
    const listeners = watchListeners(caller.signal);

    const opened = open(S3_URL, { signal: caller.signal });
    expect(listeners()).toBe(1);
    expect(clock.pending).toBe(2);
    if (outcome === "network") {
      // Network failures keep the engine's own error, with nothing added.
      await expect(opened).rejects.toBe(networkError);
    } else {
      const answer = await opened;
      // A failed status is the caller's to judge: the answer is given as it came.
      expect(answer).toMatchObject({ status: 503, statusText: "Slow Down" });
      if (outcome === "cancel") {
        answer.cancel();
        await clock.advance(0);
        expect(server.cancelled()).toBe(true);
      } else {
        const end = answer.read(() => undefined);
        server.send(3);
        if (outcome === "read") server.fail(networkError);
        else server.close();
        if (outcome === "read") await expect(end).rejects.toBe(networkError);
        else await expect(end).resolves.toBe("ended");
      }
    }
    expect(listeners()).toBe(0);
    expect(clock.pending).toBe(0);
    caller.abort();
  });
});

/** The parts of node:http the loopback server needs; loaded by name so the page keeps DOM types. */
interface HttpResponse {
  writeHead(status: number, headers?: Record<string, string | number>): void;
  write(chunk: Uint8Array): boolean;
  end(): void;
  on(event: "close", fn: () => void): void;
}
interface HttpRequest {
  url?: string;
  headers: Record<string, string | string[] | undefined>;
}
interface HttpServer {
  listen(port: number, host: string, ready: () => void): void;
  address(): { port: number };
  close(): void;
}
interface HttpModule {
  createServer(handle: (request: HttpRequest, response: HttpResponse) => void): HttpServer;
}

describe("createRequestOpener over a loopback HTTP server", () => {
  let server: HttpServer;
  let origin = "";
  const closed: string[] = [];
  const received: string[] = [];

  const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  /** The object "/con-tamano" serves: 3000 bytes, each its offset modulo 251. */
  const object = Uint8Array.from({ length: 3000 }, (_, i) => i % 251);

  beforeAll(async () => {
    const moduleName = "node:http";
    const http = (await import(/* @vite-ignore */ moduleName)) as HttpModule;
    server = http.createServer((request, response) => {
      const ruta = request.url ?? "";
      received.push(ruta);
      response.on("close", () => closed.push(ruta));
      if (ruta === "/con-tamano") {
        const range = /^bytes=(\d+)-$/.exec(String(request.headers.range ?? ""));
        const from = range ? Number(range[1]) : 0;
        const rest = object.subarray(from);
        response.writeHead(range ? 206 : 200, {
          "content-length": rest.length,
          ...(range ? { "content-range": `bytes ${from}-2999/3000` } : {}),
        });
        void (async () => {
          for (let at = 0; at < rest.length; at += 1000) {
            response.write(rest.subarray(at, at + 1000));
            await pause(20);
          }
          response.end();
        })();
      } else if (ruta === "/sin-tamano") {
        response.writeHead(200);
        response.write(object.subarray(0, 1000));
        void pause(20).then(() => {
          response.write(object.subarray(1000, 2000));
          response.end();
        });
      } else if (ruta === "/colgada") {
        response.writeHead(200, { "content-length": 5000 });
        response.write(object.subarray(0, 1000));
      } else if (ruta === "/marca") {
        response.writeHead(204);
        response.end();
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
    origin = `http://127.0.0.1:${server.address().port}`;
  });

  afterAll(() => server.close());

  it.each([
    ["/con-tamano", "whole", undefined, 200, 3000],
    ["/con-tamano", "from byte 1000", 1000, 206, 2000],
    ["/sin-tamano", "whole", undefined, 200, null],
  ])(
    "streams %s %s in chunks: status %s, length %s",
    async (ruta, _testCase, from, status, length) => {
      const clock = new FakeScheduler();
      const { onProgress, reports } = recordProgress();
      const open = createRequestOpener({ scheduler: clock, clock: clock.clock });

      const answer = await open(origin + ruta, { from });
      const chunks: Uint8Array[] = [];
      await expect(answer.read((chunk) => void chunks.push(chunk), onProgress)).resolves.toBe(
        "ended",
      );

      const bytes = chunks.flatMap((chunk) => Array.from(chunk));
      expect(answer).toMatchObject({ status, length });
      expect(bytes).toEqual(Array.from(object.subarray(from ?? 0, (from ?? 0) + (length ?? 2000))));
      expect(reports.length).toBeGreaterThan(1);
      expect(reports.at(-1)).toEqual([bytes.length, length, false]);
      expect(clock.pending).toBe(0);
    },
  );

  it("answers a 404 with its status line, which fails the download with the status, its text and the address", async () => {
    const url = `${origin}/no-existe`;
    const open = createRequestOpener();
    const answer = await open(url);
    expect(answer).toMatchObject({ status: 404, statusText: "Not Found" });
    answer.cancel();

    const nothingKept: PartialStore = {
      partialMedia: () => Promise.resolve(null),
      beginPartialMedia: () => Promise.reject(new Error("not expected")),
      appendPartialMedia: () => Promise.reject(new Error("not expected")),
      completePartialMedia: () => Promise.reject(new Error("not expected")),
      discardPartialMedia: () => Promise.reject(new Error("not expected")),
    };
    await expect(
      createMediaDownloader({ open, store: nothingKept })({ id: "a", url }),
    ).rejects.toThrow(new Error(`Descarga falló: 404 Not Found (${url})`));
  });

  it("ends the connection when the caller aborts during the read", async () => {
    const clock = new FakeScheduler();
    const caller = new AbortController();
    const open = createRequestOpener({ scheduler: clock, clock: clock.clock });

    const answer = await open(`${origin}/colgada`, { signal: caller.signal });
    const end = answer.read(
      () => undefined,
      () => caller.abort(),
    );

    await expect(end).rejects.toMatchObject({ name: "AbortError" });
    await vi.waitFor(() => expect(closed).toContain("/colgada"));
    expect(clock.pending).toBe(0);
  });

  it("sends nothing when the caller's signal is already aborted", async () => {
    const before = received.length;
    const caller = new AbortController();
    caller.abort();
    const open = createRequestOpener();

    await expect(open(`${origin}/con-tamano`, { signal: caller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    // A request sent after it reaches the server, and it is the only one.
    (await open(`${origin}/marca`)).cancel();
    expect(received.slice(before)).toEqual(["/marca"]);
  });
});
