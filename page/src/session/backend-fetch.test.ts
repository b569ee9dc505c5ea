// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import {
  backendFetch,
  createBackendFetch,
  isBodyReadFailure,
  notifyingSuccess,
  type BackendFetch,
  type BackendResponse,
} from "./backend-fetch";

interface Received {
  method: string | undefined;
  url: string | undefined;
  rawHeaders: string[];
  body: string;
}

type Handler = (request: Received, res: ServerResponse) => void;

/** A loopback server that records each request (after its body arrived) and lets `handle` answer. */
async function startServer(handle: Handler) {
  const receivedRequests: Received[] = [];
  let warn: () => void = () => undefined;
  const arrival = new Promise<void>((resolve) => (warn = resolve));
  const server: Server = createServer((req: IncomingMessage, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      const received: Received = {
        method: req.method,
        url: req.url,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      receivedRequests.push(received);
      warn();
      handle(received, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  servers.push(server);
  return { origin: `http://127.0.0.1:${port}`, receivedRequests, arrival, servidor: server };
}

const servers: Server[] = [];

afterEach(async () => {
  for (const server of servers.splice(0)) {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
  vi.unstubAllGlobals();
});

/** Headers that the platform's fetch adds on its own, not the transport. */
const FROM_PLATFORM = new Set([
  "host",
  "connection",
  "accept",
  "accept-language",
  "sec-fetch-mode",
  "user-agent",
  "accept-encoding",
  "content-length",
]);

function ownHeaders(rawHeaders: string[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const name = rawHeaders[i] ?? "";
    if (!FROM_PLATFORM.has(name.toLowerCase())) pairs.push([name, rawHeaders[i + 1] ?? ""]);
  }
  return pairs;
}

function followState<T>(promise: Promise<T>) {
  const state = { settled: false };
  promise.then(
    () => (state.settled = true),
    () => (state.settled = true),
  );
  return state;
}

describe("a complete exchange", () => {
  it("sends exactly the method, path, headers and body given, and returns status and JSON", async () => {
    const { origin, receivedRequests } = await startServer((_, res) => {
      res.writeHead(201, { "Content-Type": "application/json" });
      res.end('{"data":{"ñ":"sí"}}');
    });
    const scheduler = new FakeScheduler();
    const transport = createBackendFetch({ origen: origin, scheduler });

    const response = await transport("/devices/me/commands/a%2Fb/ack?x=1", {
      method: "POST",
      headers: [
        ["Content-Type", "application/json"],
        ["Authorization", "Bearer tok-1"],
      ],
      body: '{"exito":false,"error":"señal"}',
    });

    expect(response.status).toBe(201);
    await expect(response.json()).resolves.toStrictEqual({ data: { ñ: "sí" } });
    expect(receivedRequests).toHaveLength(1);
    expect(receivedRequests[0]).toMatchObject({
      method: "POST",
      url: "/devices/me/commands/a%2Fb/ack?x=1",
      body: '{"exito":false,"error":"señal"}',
    });
    expect(ownHeaders(receivedRequests[0]?.rawHeaders ?? [])).toStrictEqual([
      ["Content-Type", "application/json"],
      ["Authorization", "Bearer tok-1"],
    ]);
    // The answer was read to its end: the time limit is gone.
    expect(scheduler.pending).toBe(0);
  });

  it("sends a request without a body and without headers as such", async () => {
    const { origin, receivedRequests } = await startServer((_, res) => res.end("null"));
    const transport = createBackendFetch({ origen: origin, scheduler: new FakeScheduler() });

    const response = await transport("/registro/estado?codigo=A%20B", {
      method: "GET",
      headers: [],
    });

    await expect(response.json()).resolves.toBeNull();
    expect(receivedRequests[0]).toMatchObject({
      method: "GET",
      url: "/registro/estado?codigo=A%20B",
    });
    expect(receivedRequests[0]?.body).toBe("");
    expect(ownHeaders(receivedRequests[0]?.rawHeaders ?? [])).toStrictEqual([]);
  });

  it.each([
    [204, ""],
    [200, "<html></html>"],
  ])(
    "a %i answer with body %j fails to read as a bad body, not a transport failure",
    async (status, body) => {
      const { origin } = await startServer((_, res) => {
        res.writeHead(status);
        res.end(body);
      });
      const scheduler = new FakeScheduler();
      const response = await createBackendFetch({ origen: origin, scheduler })("/x", {
        method: "GET",
        headers: [],
      });

      expect(response.status).toBe(status);
      const failure: unknown = await response.json().catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(SyntaxError);
      expect(isBodyReadFailure(failure)).toBe(false);
      expect(scheduler.pending).toBe(0);
    },
  );

  it("the page's transport goes to the build's backend origin", async () => {
    const fakeFetch = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", fakeFetch);
    await backendFetch("/devices/me/content", { method: "GET", headers: [] });
    expect(fakeFetch).toHaveBeenCalledWith(
      "http://127.0.0.1:4000/devices/me/content",
      expect.objectContaining({ method: "GET" }),
    );
  });
});

describe("transport failures", () => {
  it("a refused connection rejects, and leaves no time limit behind", async () => {
    const { origin, servidor: server } = await startServer(() => undefined);
    await new Promise((resolve) => server.close(resolve));
    const scheduler = new FakeScheduler();

    await expect(
      createBackendFetch({ origen: origin, scheduler })("/x", { method: "GET", headers: [] }),
    ).rejects.toBeInstanceOf(Error);
    expect(scheduler.pending).toBe(0);
  });

  it("a server that never answers fails the request when the 30 s limit runs out", async () => {
    const { origin, arrival } = await startServer(() => undefined);
    const scheduler = new FakeScheduler();
    const pending = createBackendFetch({ origen: origin, scheduler })("/x", {
      method: "GET",
      headers: [],
    });
    const state = followState(pending);
    await arrival;

    await scheduler.advance(29_999);
    expect(state.settled).toBe(false);
    await scheduler.advance(1);
    await expect(pending).rejects.toMatchObject({ name: "TimeoutError" });
  });

  it("a server that sends the headers and then stalls the body fails the body's reading", async () => {
    const { origin } = await startServer((_, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.write('{"data":');
    });
    const scheduler = new FakeScheduler();
    const response: BackendResponse = await createBackendFetch({
      origen: origin,
      scheduler,
      limitMs: 500,
    })("/x", { method: "GET", headers: [] });
    const body = response.json();
    const state = followState(body);

    await scheduler.advance(499);
    expect(state.settled).toBe(false);
    await scheduler.advance(1);
    const failure: unknown = await body.catch((e: unknown) => e);
    expect(isBodyReadFailure(failure)).toBe(true);
    expect(failure).toMatchObject({ causa: { name: "TimeoutError" } });
  });

  it.each([
    ["never answers", (_: Received, __: ServerResponse) => undefined],
    [
      "stalls the body",
      (_: Received, res: ServerResponse) => {
        res.writeHead(200);
        res.write("[");
      },
    ],
  ])("with the engine's timers, a server that %s is 'red' to the client", async (_, handle) => {
    const { origin } = await startServer(handle);
    const client = new BackendClient(createBackendFetch({ origen: origin, limitMs: 100 }));

    await expect(client.fetchPendingCommands("tok")).rejects.toMatchObject({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa: { name: "TimeoutError" },
    });
  });
});

describe("notifyingSuccess", () => {
  it.each([
    [200, 1],
    [204, 1],
    [299, 1],
    [304, 0],
    [401, 0],
    [404, 0],
    [503, 0],
  ])(
    "an answer with status %i tells the listener %i time(s) and is handed on",
    async (status, calls) => {
      const answer: BackendResponse = { status, json: async () => ({}) };
      const onSuccess = vi.fn();
      const fetch = notifyingSuccess(async () => answer, onSuccess);
      await expect(fetch("/devices/me/heartbeat", { method: "POST", headers: [] })).resolves.toBe(
        answer,
      );
      expect(onSuccess).toHaveBeenCalledTimes(calls);
    },
  );

  it("a transport failure tells nobody and reaches the caller", async () => {
    const failure = new TypeError("Failed to fetch");
    const onSuccess = vi.fn();
    const failing: BackendFetch = () => Promise.reject(failure);
    await expect(
      notifyingSuccess(failing, onSuccess)("/x", { method: "GET", headers: [] }),
    ).rejects.toBe(failure);
    expect(onSuccess).not.toHaveBeenCalled();
  });
});
