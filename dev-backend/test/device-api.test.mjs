// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deviceCall, request, startTestBackend } from "./helpers.mjs";

let backend;
beforeEach(async () => {
  backend = await startTestBackend();
});
afterEach(() => backend.stop());

const DEVICE_ENDPOINTS = [
  ["GET", "/devices/me/content"],
  ["POST", "/devices/me/reproducciones", { eventos: [] }],
  ["POST", "/devices/me/sync", { version: 1, sincronizado: true }],
  ["GET", "/devices/me/commands"],
  ["POST", "/devices/me/commands/x/ack", { exito: true }],
  ["POST", "/devices/me/heartbeat", {}],
];

describe("device API", () => {
  it("refuses a missing, unknown or revoked token with 401 on every device endpoint", async () => {
    const revoked = backend.createDevice({ dspToken: "revocado-1" });
    backend.revoke(revoked.dspUuid);
    const live = backend.createDevice({ dspToken: "vivo-1" });

    for (const [method, path, body] of DEVICE_ENDPOINTS) {
      for (const token of [null, "desconocido", "revocado-1"]) {
        const answer = await deviceCall(backend, method, path, token, body);
        expect(answer.status, `${method} ${path} with ${token}`).toBe(401);
      }
    }
    const accepted = await deviceCall(backend, "GET", "/devices/me/content", "vivo-1");
    expect(accepted.status).toBe(200);
    expect(backend.device(live.dspUuid).revocado).toBe(false);
  });

  it("wraps answers in the data envelope and records what the device reports", async () => {
    const device = backend.createDevice({ dspToken: "tok" });
    const eventos = [
      {
        mulUuid: "m1",
        inicio: "2026-01-01T00:00:00.000Z",
        fin: "2026-01-01T00:00:10.000Z",
        duracionSeg: 10,
      },
    ];

    const played = await deviceCall(backend, "POST", "/devices/me/reproducciones", "tok", {
      eventos,
    });
    expect(played.json()).toEqual({ data: { recibidos: 1 } });
    const synced = await deviceCall(backend, "POST", "/devices/me/sync", "tok", {
      version: 1,
      sincronizado: true,
    });
    expect(synced.json().data).toMatchObject({ registrado: true });
    const beat = await deviceCall(backend, "POST", "/devices/me/heartbeat", "tok", {});
    expect(Object.keys(beat.json())).toEqual(["data"]);

    const stored = backend.device(device.dspUuid);
    expect(stored.reproducciones).toEqual([expect.objectContaining(eventos[0])]);
    expect(stored.syncs).toEqual([expect.objectContaining({ version: 1, sincronizado: true })]);
    expect(stored.heartbeats).toBe(1);

    const wrong = await deviceCall(backend, "POST", "/devices/me/reproducciones", "tok", {
      eventos: 3,
    });
    expect(wrong.status).toBe(400);
  });

  it("queues commands, lists the pending ones and forgets them once acknowledged", async () => {
    const device = backend.createDevice({ dspToken: "tok" });
    const queued = await request(
      `${backend.url}/operador/api/dispositivos/${device.dspUuid}/comandos`,
      {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: { cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } },
      },
    );
    expect(queued.status).toBe(201);
    const { cmdUuid } = queued.json().data;
    backend.queueCommand(device.dspUuid, "recargar");

    const pending = (await deviceCall(backend, "GET", "/devices/me/commands", "tok")).json().data;
    expect(pending).toEqual([
      { cmdUuid, cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } },
      { cmdUuid: expect.any(String), cmdTipo: "recargar" },
    ]);

    const ack = await deviceCall(backend, "POST", `/devices/me/commands/${cmdUuid}/ack`, "tok", {
      exito: false,
      error: "no se pudo",
    });
    expect(ack.json()).toEqual({ data: { cmdUuid, estado: "fallido" } });
    const after = (await deviceCall(backend, "GET", "/devices/me/commands", "tok")).json().data;
    expect(after.map((c) => c.cmdTipo)).toEqual(["recargar"]);
    expect(backend.device(device.dspUuid).comandos[0].acks).toEqual([
      expect.objectContaining({ exito: false, error: "no se pudo" }),
    ]);

    const unknown = await deviceCall(backend, "POST", "/devices/me/commands/nope/ack", "tok", {
      exito: true,
    });
    expect(unknown.status).toBe(404);
    expect(unknown.json().error).toMatch(/nope/);
  });

  it("bumps the version on every assignment or settings change and validates settings", async () => {
    const device = backend.createDevice({ dspToken: "tok" });
    const content = async () =>
      (await deviceCall(backend, "GET", "/devices/me/content", "tok")).json().data;
    expect((await content()).version).toBe(1);

    backend.assign(device.dspUuid, { tipo: "playlist", items: [{ mulUuid: "a", tipo: "imagen" }] });
    const patched = await request(
      `${backend.url}/operador/api/dispositivos/${device.dspUuid}/ajustes`,
      {
        method: "PATCH",
        headers: { "Content-Type": "application/json" },
        body: {
          apagado: true,
          brillo: 40,
          orientacion: "vertical_90",
          mostrarBadgeConexion: false,
        },
      },
    );
    expect(patched.status).toBe(200);
    expect(await content()).toMatchObject({
      version: 3,
      items: [{ mulUuid: "a", tipo: "imagen" }],
      apagado: true,
      brillo: 40,
      orientacion: "vertical_90",
      mostrarBadgeConexion: false,
    });

    for (const body of [{ brillo: 140 }, { mostrarBadgeConexion: "no" }]) {
      const bad = await request(
        `${backend.url}/operador/api/dispositivos/${device.dspUuid}/ajustes`,
        { method: "PATCH", headers: { "Content-Type": "application/json" }, body },
      );
      expect(bad.status, JSON.stringify(body)).toBe(400);
    }
    expect(await content()).toMatchObject({ version: 3, mostrarBadgeConexion: false });
  });
});

describe("CORS", () => {
  const preflight = (origin) =>
    request(`${backend.url}/devices/me/content`, {
      method: "OPTIONS",
      headers: {
        Origin: origin,
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });

  it("answers the page's origins, preflights included, and nobody else", async () => {
    backend.createDevice({ dspToken: "tok" });
    for (const origin of [
      "quorvia://localhost",
      "https://quorvia.localhost",
      "http://127.0.0.1:5173",
      "http://localhost:8080",
    ]) {
      const answer = await preflight(origin);
      expect(answer.status).toBe(204);
      expect(answer.headers["access-control-allow-origin"]).toBe(origin);
      expect(answer.headers["access-control-allow-headers"]).toMatch(/Authorization/);
      expect(answer.headers["access-control-allow-headers"]).toMatch(/Content-Type/);
      expect(answer.headers["access-control-allow-methods"]).toMatch(/POST/);

      const real = await request(`${backend.url}/devices/me/content`, {
        headers: { Origin: origin, Authorization: "Bearer tok" },
      });
      expect(real.headers["access-control-allow-origin"]).toBe(origin);
    }
    for (const origin of [
      "http://evil.example",
      "https://localhost",
      "http://localhost.evil:80",
      "http://quorvia.localhost",
      "https://quorvia.localhost.evil",
    ]) {
      expect((await preflight(origin)).status).toBe(403);
      const real = await request(`${backend.url}/devices/me/content`, {
        headers: { Origin: origin, Authorization: "Bearer tok" },
      });
      expect(real.headers["access-control-allow-origin"]).toBeUndefined();
    }
    const refused = await request(`${backend.url}/devices/me/content`, {
      headers: { Origin: "quorvia://localhost" },
    });
    expect(refused.status).toBe(401);
    expect(refused.headers["access-control-allow-origin"]).toBe("quorvia://localhost");
  });
});

describe("request log", () => {
  it("records method, path, host, headers and body of each request, filters and clears", async () => {
    backend.createDevice({ dspToken: "tok" });
    await request(`${backend.url}/devices/me/sync`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
      body: '{"version":7,"sincronizado":true}',
    });
    await deviceCall(backend, "POST", "/devices/me/heartbeat", "tok", {});

    const [entry] = backend.log({ path: "/devices/me/sync" });
    expect(entry).toMatchObject({
      server: "api",
      method: "POST",
      path: "/devices/me/sync",
      host: `127.0.0.1:${backend.port}`,
      body: '{"version":7,"sincronizado":true}',
      status: 200,
    });
    expect(entry.rawHeaders.map(([name]) => name)).toEqual([
      "Host",
      "Content-Type",
      "Authorization",
      "Connection",
      "Content-Length",
    ]);
    expect(entry.headers.authorization).toBe("Bearer tok");
    expect(Date.parse(entry.time)).not.toBeNaN();

    const viaHttp = (await request(`${backend.url}/__test/log?method=post`)).json().data;
    expect(viaHttp.map((e) => e.path)).toEqual(["/devices/me/sync", "/devices/me/heartbeat"]);

    const later = backend.waitForLog({ path: "/devices/me/commands", since: entry.seq });
    await deviceCall(backend, "GET", "/devices/me/commands", "tok");
    expect(await later).toMatchObject({ method: "GET", path: "/devices/me/commands" });

    await request(`${backend.url}/__test/log`, { method: "DELETE" });
    expect(backend.log()).toEqual([]);
    expect(backend.log({ pathPrefix: "/__test/" })).toEqual([]);
  });
});
