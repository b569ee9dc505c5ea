// @vitest-environment node
import http from "node:http";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deviceCall, request, startTestBackend } from "./helpers.mjs";

let backend;
beforeEach(async () => {
  backend = await startTestBackend();
  backend.createDevice({ dspToken: "tok" });
});
afterEach(() => backend.stop());

const content = () => deviceCall(backend, "GET", "/devices/me/content", "tok");

/** Resolves with the response head as soon as it arrives, body still flowing. */
function openResponse(url, headers = {}) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.get(
      {
        host: "127.0.0.1",
        port: target.port,
        path: target.pathname,
        headers: { Host: target.host, ...headers },
      },
      resolve,
    );
    req.on("error", reject);
  });
}

describe("fault injection", () => {
  it("answers an injected status for the matching method and path only, with CORS, the given times", async () => {
    const added = await request(`${backend.url}/__test/faults`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: { method: "GET", path: "/devices/me/content", match: "exact", status: 503, times: 2 },
    });
    expect(added.status).toBe(201);

    const preflight = await request(`${backend.url}/devices/me/content`, {
      method: "OPTIONS",
      headers: { Origin: "quorvia://localhost", "Access-Control-Request-Method": "GET" },
    });
    expect(preflight.status).toBe(204);
    expect((await deviceCall(backend, "GET", "/devices/me/commands", "tok")).status).toBe(200);

    const failed = await request(`${backend.url}/devices/me/content`, {
      headers: { Authorization: "Bearer tok", Origin: "quorvia://localhost" },
    });
    expect(failed.status).toBe(503);
    expect(failed.headers["access-control-allow-origin"]).toBe("quorvia://localhost");
    expect((await content()).status).toBe(503);
    expect((await content()).status).toBe(200);
    expect(backend.log({ method: "GET", path: "/devices/me/content" }).map((e) => e.fault)).toEqual(
      [added.json().data.id, added.json().data.id, null],
    );
  });

  it("answers a given body as it is, so a test can send a 200 that is not JSON", async () => {
    backend.addFault({ path: "/devices/me/commands", status: 200, body: "" });
    const empty = await deviceCall(backend, "GET", "/devices/me/commands", "tok");
    expect(empty.status).toBe(200);
    expect(empty.body.length).toBe(0);

    backend.clearFaults();
    backend.addFault({ path: "/devices/me/content", status: 200, body: { data: null, extra: 1 } });
    expect((await content()).json()).toEqual({ data: null, extra: 1 });
  });

  it("delays an answer, then answers it normally", async () => {
    backend.addFault({ path: "/devices/me/content", delayMs: 300 });
    const started = Date.now();
    const answer = await content();
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    expect(answer.status).toBe(200);
    expect(answer.json().data.version).toBe(1);
  });

  it("drops the connection without an answer", async () => {
    backend.addFault({ path: "/devices/me/heartbeat", drop: true });
    await expect(deviceCall(backend, "POST", "/devices/me/heartbeat", "tok", {})).rejects.toThrow(
      /socket hang up|ECONNRESET/,
    );
    expect(backend.log({ path: "/devices/me/heartbeat" })[0].status).toBeNull();
  });

  it("stalls a body after its headers until the backend stops", async () => {
    backend.putObject("quorvia-produccion", "v/big.bin", { body: Buffer.alloc(50_000, 7) });
    backend.addFault({ server: "media", path: "/v/big.bin", stall: true, stallAfterBytes: 1000 });
    const response = await openResponse(backend.mediaAddress("quorvia-produccion", "v", "big.bin"));
    expect(response.statusCode).toBe(200);
    expect(response.headers["content-length"]).toBe("50000");

    let received = 0;
    response.on("data", (chunk) => (received += chunk.length));
    const ended = new Promise((resolve) => response.on("close", resolve));
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(received).toBe(1000);
    expect(response.complete).toBe(false);

    await backend.stop();
    await ended;
    expect(response.complete).toBe(false);
  });

  it("throttles a body to the given rate, bytes intact, slow or fast", async () => {
    // 25 MB/s: slices of 64 KiB due every 2.6 ms, where millisecond timers miss the rate.
    const cases = [
      { name: "slow.bin", size: 20_000, throttleBps: 40_000 },
      { name: "fast.bin", size: 5_000_000, throttleBps: 25_000_000 },
    ];
    for (const { name, size, throttleBps } of cases) {
      const bytes = Buffer.from(Array.from({ length: size }, (_, i) => i % 251));
      backend.putObject("quorvia-produccion", `v/${name}`, { body: bytes });
      const rule = backend.addFault({
        server: "media",
        bucket: "quorvia-produccion",
        path: "/v/",
        throttleBps,
      });
      const started = Date.now();
      const answer = await request(backend.mediaAddress("quorvia-produccion", "v", name));
      const elapsed = Date.now() - started;
      backend.removeFault(rule.id);
      const nominal = (size * 1000) / throttleBps;
      expect(answer.body.equals(bytes), name).toBe(true);
      expect(elapsed, name).toBeGreaterThanOrEqual(0.97 * nominal);
      expect(elapsed, name).toBeLessThan(4 * nominal);
    }
    backend.addFault({
      server: "media",
      bucket: "quorvia-produccion",
      path: "/v/",
      throttleBps: 40_000,
    });

    // Another bucket is not hit by a rule that names one.
    backend.putObject("otro", "v/slow.bin", { body: Buffer.alloc(20_000) });
    const other = Date.now();
    await request(backend.mediaAddress("otro", "v", "slow.bin"));
    expect(Date.now() - other).toBeLessThan(300);
  });

  it("cuts the connection after the given body bytes, the bytes before intact", async () => {
    const bytes = Buffer.from(Array.from({ length: 300_000 }, (_, i) => i % 253));
    backend.putObject("quorvia-produccion", "v/cut.bin", { body: bytes });
    backend.addFault({ server: "media", path: "/v/cut.bin", cutAfterBytes: 123_457, times: 1 });
    const response = await openResponse(backend.mediaAddress("quorvia-produccion", "v", "cut.bin"));
    expect(response.headers["content-length"]).toBe("300000");
    const chunks = [];
    response.on("data", (chunk) => chunks.push(chunk));
    await new Promise((resolve) => response.on("close", resolve));
    expect(response.complete).toBe(false);
    expect(Buffer.concat(chunks).equals(bytes.subarray(0, 123_457))).toBe(true);

    // The rule was for one request: the next one is whole.
    const next = await request(backend.mediaAddress("quorvia-produccion", "v", "cut.bin"));
    expect(next.body.equals(bytes)).toBe(true);
    // The log tells what each answer sent, the cut one up to its cut.
    const sent = backend.log({ server: "media", path: "/v/cut.bin" }).map((e) => e.bytesSent);
    expect(sent).toEqual([123_457, 300_000]);
  });

  it("answers without range support: the whole object with 200, no Accept-Ranges", async () => {
    const bytes = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 7));
    backend.putObject("quorvia-produccion", "v/whole.bin", { body: bytes });
    backend.addFault({ server: "media", path: "/v/whole.bin", noRanges: true });
    const answer = await request(backend.mediaAddress("quorvia-produccion", "v", "whole.bin"), {
      headers: { Range: "bytes=1000-" },
    });
    expect(answer.status).toBe(200);
    expect(answer.headers["accept-ranges"]).toBeUndefined();
    expect(answer.headers["content-range"]).toBeUndefined();
    expect(answer.headers.etag).toBeDefined();
    expect(answer.body.equals(bytes)).toBe(true);
  });

  it("refuses malformed cut and range options", () => {
    expect(() => backend.addFault({ path: "/x", cutAfterBytes: -1 })).toThrow(/cutAfterBytes/);
    expect(() => backend.addFault({ path: "/x", cutAfterBytes: 1.5 })).toThrow(/cutAfterBytes/);
    expect(() => backend.addFault({ path: "/x", noRanges: "sí" })).toThrow(/noRanges/);
  });

  it("lists, removes and clears rules over HTTP", async () => {
    const { id } = backend.addFault({ path: "/devices/", status: 500 });
    backend.addFault({ server: "media", path: "/x", drop: true });
    expect((await request(`${backend.url}/__test/faults`)).json().data.map((f) => f.id)).toEqual([
      id,
      "2",
    ]);
    expect((await content()).status).toBe(500);

    await request(`${backend.url}/__test/faults/${id}`, { method: "DELETE" });
    expect((await content()).status).toBe(200);
    await request(`${backend.url}/__test/faults`, { method: "DELETE" });
    expect(backend.faults()).toEqual([]);

    const invalid = await request(`${backend.url}/__test/faults`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: { path: "sin-barra", status: 500 },
    });
    expect(invalid.status).toBe(400);
  });
});

describe("the operator's media link", () => {
  const put = (settings) =>
    request(`${backend.url}/operador/api/red-medios`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: settings,
    });

  it("cuts every answer and drops ranges while set, and gives the link back whole when cleared", async () => {
    const bytes = Buffer.from(Array.from({ length: 50_000 }, (_, i) => i % 251));
    backend.putObject("quorvia-produccion", "v/link.bin", { body: bytes });
    const address = backend.mediaAddress("quorvia-produccion", "v", "link.bin");

    const set = await put({ cortarTrasBytes: 10_000, sinRangos: true });
    expect(set.json().data).toEqual({
      bytesPorSegundo: null,
      cortarTrasBytes: 10_000,
      sinRangos: true,
    });
    for (let i = 0; i < 2; i += 1) {
      const response = await openResponse(address, { Range: "bytes=20000-" });
      expect(response.statusCode).toBe(200);
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      await new Promise((resolve) => response.on("close", resolve));
      expect(Buffer.concat(chunks).equals(bytes.subarray(0, 10_000))).toBe(true);
    }
    const estado = await request(`${backend.url}/operador/api/estado`);
    expect(estado.json().data.redMedios.cortarTrasBytes).toBe(10_000);

    await put({});
    const ranged = await request(address, { headers: { Range: "bytes=20000-" } });
    expect(ranged.status).toBe(206);
    expect(ranged.body.equals(bytes.subarray(20_000))).toBe(true);
  });

  it("refuses a bad value and keeps the link as it was", async () => {
    await put({ bytesPorSegundo: 1000 });
    const refused = await put({ bytesPorSegundo: -5 });
    expect(refused.status).toBe(400);
    const now = await request(`${backend.url}/operador/api/red-medios`);
    expect(now.json().data.bytesPorSegundo).toBe(1000);
  });
});
