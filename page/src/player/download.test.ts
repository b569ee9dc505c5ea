// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  createFileDownloader,
  crearUrlLocal,
  revokeLocalUrl,
  type Fetch,
  type DownloadProgress,
} from "./download";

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
function fakeServer(options: { headers?: Record<string, string>; withoutResponse?: boolean }) {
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
    return Promise.resolve(new Response(body, { status: 200, headers: options.headers }));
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

describe("descargarArchivo on a fake clock", () => {
  it("returns the chunks in order as one array, reporting each one with the announced total", async () => {
    const clock = new FakeScheduler();
    const server = fakeServer({ headers: { "content-length": "6" } });
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

    const result = download(S3_URL, undefined, undefined, onProgress);
    await clock.advance(0);
    server.send(1);
    await clock.advance(100);
    server.send(2);
    await clock.advance(100);
    server.send(3);
    server.close();

    const bytes = await result;
    expect(Array.from(bytes)).toEqual([7, 7, 7, 7, 7, 7]);
    expect(reports).toEqual([
      [1, 6, false],
      [3, 6, false],
      [6, 6, false],
    ]);
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]?.url).toBe(S3_URL);
    expect(server.requests[0]?.init).toMatchObject({ method: "GET", credentials: "omit" });
    expect(server.requests[0]?.init.headers).toBeUndefined();
    expect(clock.pending).toBe(0);
  });

  it.each([
    ["absent", undefined, null],
    ["empty", "", null],
    ["not a number", "muchos", null],
    ["a number", "4096", 4096],
  ])("reads a content-length that is %s as total %s", async (_testCase, header, total) => {
    const clock = new FakeScheduler();
    const headers = header === undefined ? undefined : { "content-length": header };
    const server = fakeServer({ headers });
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

    const result = download(S3_URL, undefined, undefined, onProgress);
    server.send(10);
    server.close();

    await expect(result).resolves.toHaveLength(10);
    expect(reports).toEqual([[10, total, false]]);
  });

  it.each([
    ["without content-length", {}, [0, 0, false]],
    ["with content-length", { "content-length": "25" }, [0, 25, false]],
  ])("reads a response without a body stream at once, %s", async (_testCase, headers, report) => {
    const clock = new FakeScheduler();
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({
      scheduler: clock,
      clock: clock.clock,
      fetch: () => Promise.resolve(new Response(null, { status: 200, headers })),
    });

    await expect(download(S3_URL, undefined, undefined, onProgress)).resolves.toHaveLength(0);
    expect(reports).toEqual([report]);
    expect(clock.pending).toBe(0);
  });

  it.each([
    ["before the headers", true],
    ["after the headers, before the first chunk", false],
  ])(
    "aborts a request that stalls %s 15 s after it started",
    async (_testCase, withoutResponse) => {
      const clock = new FakeScheduler();
      const server = fakeServer({ withoutResponse });
      const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

      const result = download(S3_URL);
      const observed = observe(result);
      await clock.advance(14_999);
      expect(observed.state()).toBe("pending");
      expect(server.requestSignal()?.aborted).toBe(false);

      await clock.advance(1);
      await expect(result).rejects.toMatchObject({ name: "AbortError" });
      expect(server.requestSignal()?.aborted).toBe(true);
      expect(clock.pending).toBe(0);
    },
  );

  it("re-arms the idle limit with every chunk and aborts 15 s after the last one", async () => {
    const clock = new FakeScheduler();
    const server = fakeServer({});
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

    const observed = observe(download(S3_URL));
    await clock.advance(10_000);
    server.send(1);
    await clock.advance(10_000);
    server.send(1);
    await clock.advance(14_999);
    expect(observed.state()).toBe("pending");
    await clock.advance(1);
    expect(observed.state()).toBe("rejected");
    expect(clock.pending).toBe(0);
  });

  it.each([
    ["the default 300 s", undefined, 300_000, 14_000],
    ["a given limit", 20_000, 20_000, 6_000],
  ])(
    "fails at %s overall although chunks keep arriving",
    async (_testCase, limit, failsAt, everyMs) => {
      const clock = new FakeScheduler();
      const server = fakeServer({});
      const download = createFileDownloader({
        scheduler: clock,
        clock: clock.clock,
        ...server,
      });
      const result = download(S3_URL, limit);
      const observed = observe(result);
      const stopTrickle = clock.cada(everyMs, () => server.send(1));

      await clock.advance(failsAt - 1);
      expect(observed.state()).toBe("pending");
      await clock.advance(1);
      await expect(result).rejects.toMatchObject({ name: "AbortError" });
      expect(server.requestSignal()?.aborted).toBe(true);
      expect(server.cancelled()).toBe(true);
      stopTrickle();
      expect(clock.pending).toBe(0);
    },
  );

  it("reports a 10 KB/s link as slow from the first report at or after 3 s, never before", async () => {
    const clock = new FakeScheduler();
    const server = fakeServer({ headers: { "content-length": "10000000" } });
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

    const observed = observe(download(S3_URL, undefined, undefined, onProgress));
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
    const clock = new FakeScheduler();
    const server = fakeServer({});
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, ...server });

    const result = download(S3_URL, undefined, undefined, onProgress);
    // One chunk a second: three slow ones (10 KB), then fast ones (30 KB).
    for (const kb of [10, 10, 10, 30, 30, 30, 30]) {
      await clock.advance(1_000);
      server.send(kb * 1024);
    }
    server.close();
    await result;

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

  it.each([
    ["already aborted when called", true],
    ["aborted during the read", false],
  ])(
    "fails with the engine's abort failure when the caller's signal is %s",
    async (_testCase, before) => {
      const clock = new FakeScheduler();
      const server = fakeServer({});
      const download = createFileDownloader({
        scheduler: clock,
        clock: clock.clock,
        ...server,
      });
      const caller = new AbortController();
      const listeners = watchListeners(caller.signal);
      if (before) caller.abort();

      const result = download(S3_URL, undefined, caller.signal);
      const observed = observe(result);
      if (!before) {
        server.send(1);
        await clock.advance(100);
        expect(observed.state()).toBe("pending");
        caller.abort(new Error("motivo del llamador"));
      }

      await expect(result).rejects.toMatchObject({ name: "AbortError" });
      expect(server.requestSignal()?.aborted).toBe(true);
      // The half-read body is released, not left to the stream to notice the abort.
      expect(server.cancelled()).toBe(!before);
      expect(listeners()).toBe(0);
      expect(clock.pending).toBe(0);
    },
  );

  it.each([
    ["a status outside 200 to 299", "status"],
    ["a network failure", "network"],
    ["a failure during the read", "read"],
    ["success", "success"],
  ])("clears its timers and caller listener after %s", async (_testCase, outcome) => {
    const clock = new FakeScheduler();
    const server = fakeServer({});
    const networkError = new TypeError("Failed to fetch");
    const fetch: Fetch = (url, init) => {
      if (outcome === "status")
        return Promise.resolve(new Response("no", { status: 503, statusText: "Slow Down" }));
      if (outcome === "network") return Promise.reject(networkError);
      return server.fetch(url, init);
    };
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock, fetch });
    const caller = new AbortController();
    const listeners = watchListeners(caller.signal);

    const result = download(S3_URL, undefined, caller.signal);
    expect(listeners()).toBe(1);
    expect(clock.pending).toBe(2);
    server.send(3);
    if (outcome === "read") server.fail(networkError);
    else server.close();

    if (outcome === "status") {
      await expect(result).rejects.toThrow(`Descarga falló: 503 Slow Down (${S3_URL})`);
    } else if (outcome === "success") {
      await expect(result).resolves.toHaveLength(3);
    } else {
      // Network failures keep the engine's own error, with nothing added.
      await expect(result).rejects.toBe(networkError);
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
interface HttpServer {
  listen(port: number, host: string, ready: () => void): void;
  address(): { port: number };
  close(): void;
}
interface HttpModule {
  createServer(handle: (request: { url?: string }, response: HttpResponse) => void): HttpServer;
}

describe("descargarArchivo over a loopback HTTP server", () => {
  let server: HttpServer;
  let origin = "";
  const closed: string[] = [];
  let requests = 0;

  const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  beforeAll(async () => {
    const moduleName = "node:http";
    const http = (await import(/* @vite-ignore */ moduleName)) as HttpModule;
    server = http.createServer((request, response) => {
      requests += 1;
      const ruta = request.url ?? "";
      response.on("close", () => closed.push(ruta));
      const chunk = new Uint8Array(1000).fill(1);
      if (ruta === "/con-tamano") {
        response.writeHead(200, { "content-length": 3000 });
        void (async () => {
          for (let i = 0; i < 3; i += 1) {
            response.write(chunk);
            await pause(20);
          }
          response.end();
        })();
      } else if (ruta === "/sin-tamano") {
        response.writeHead(200);
        response.write(chunk);
        void pause(20).then(() => {
          response.write(chunk);
          response.end();
        });
      } else if (ruta === "/colgada") {
        response.writeHead(200, { "content-length": 5000 });
        response.write(chunk);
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
    ["/con-tamano", 3000],
    ["/sin-tamano", null],
  ])("downloads %s streamed in chunks, total %s", async (ruta, total) => {
    const clock = new FakeScheduler();
    const { onProgress, reports } = recordProgress();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock });

    const bytes = await download(origin + ruta, undefined, undefined, onProgress);

    expect(bytes).toHaveLength(2000 + (total === null ? 0 : 1000));
    expect(bytes.every((b) => b === 1)).toBe(true);
    expect(reports.length).toBeGreaterThan(1);
    expect(reports.at(-1)).toEqual([bytes.length, total, false]);
    expect(reports.every(([, t]) => t === total)).toBe(true);
    expect(clock.pending).toBe(0);
  });

  it("fails a 404 with the status, its text and the address", async () => {
    const url = `${origin}/no-existe`;
    await expect(createFileDownloader()(url)).rejects.toThrow(
      new Error(`Descarga falló: 404 Not Found (${url})`),
    );
  });

  it("ends the connection when the caller aborts during the read", async () => {
    const clock = new FakeScheduler();
    const caller = new AbortController();
    const download = createFileDownloader({ scheduler: clock, clock: clock.clock });

    const result = download(`${origin}/colgada`, undefined, caller.signal, () => caller.abort());

    await expect(result).rejects.toMatchObject({ name: "AbortError" });
    await vi.waitFor(() => expect(closed).toContain("/colgada"));
    expect(clock.pending).toBe(0);
  });

  it("sends nothing when the caller's signal is already aborted", async () => {
    const before = requests;
    const caller = new AbortController();
    caller.abort();

    await expect(
      createFileDownloader()(`${origin}/con-tamano`, undefined, caller.signal),
    ).rejects.toMatchObject({ name: "AbortError" });
    await pause(50);
    expect(requests).toBe(before);
  });
});

describe("crearUrlLocal", () => {
  interface BufferModule {
    resolveObjectURL(url: string): Blob | undefined;
  }

  it("serves the bytes with the given MIME type until revoked", async () => {
    const moduleName = "node:buffer";
    const { resolveObjectURL } = (await import(/* @vite-ignore */ moduleName)) as BufferModule;

    const url = crearUrlLocal(new Uint8Array([1, 2, 3]), "video/mp4");

    expect(url.startsWith("blob:")).toBe(true);
    const blob = resolveObjectURL(url);
    expect(blob?.type).toBe("video/mp4");
    expect(Array.from(new Uint8Array((await blob?.arrayBuffer()) ?? new ArrayBuffer(0)))).toEqual([
      1, 2, 3,
    ]);
    revokeLocalUrl(url);
    expect(resolveObjectURL(url)).toBeUndefined();
  });
});
