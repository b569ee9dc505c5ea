// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { deviceCall, request, startTestBackend } from "./helpers.mjs";

let backend;
afterEach(async () => {
  await backend?.stop();
  backend = undefined;
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function requestCode() {
  const answer = await request(`${backend.url}/registro/codigo`, { method: "POST" });
  expect(answer.status).toBe(201);
  return answer.json().data;
}

const poll = (codigo) =>
  request(`${backend.url}/registro/estado?codigo=${encodeURIComponent(codigo)}`);

describe("pairing", () => {
  it("issues a code with an ISO expiry, links it by the operator and hands out a working token", async () => {
    backend = await startTestBackend({ codeTtlMs: 10 * 60 * 1000 });
    const before = Date.now();
    const { cdrCodigo, cdrExpiraEn } = await requestCode();

    expect(cdrCodigo).toMatch(/^[A-HJ-NP-Z2-9]{6}$/);
    expect(cdrExpiraEn).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const expiresIn = Date.parse(cdrExpiraEn) - before;
    expect(expiresIn).toBeGreaterThan(10 * 60 * 1000 - 2000);
    expect(expiresIn).toBeLessThanOrEqual(10 * 60 * 1000 + 2000);

    const waiting = await poll(cdrCodigo);
    expect(waiting.status).toBe(200);
    expect(waiting.json().data.vinculado).toBe(false);
    expect(waiting.json().data.dspToken).toBeUndefined();

    const linked = await request(`${backend.url}/operador/api/codigos/${cdrCodigo}/vincular`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: { nombre: "Recepción" },
    });
    expect(linked.status).toBe(200);
    expect(linked.json().data.nombre).toBe("Recepción");

    const { vinculado, dspToken } = (await poll(cdrCodigo)).json().data;
    expect(vinculado).toBe(true);
    expect(dspToken).toBe(linked.json().data.dspToken);

    const content = await deviceCall(backend, "GET", "/devices/me/content", dspToken);
    expect(content.status).toBe(200);
    expect(content.json().data).toMatchObject({ version: 1, items: [], apagado: false });
    expect(backend.codes()).toEqual([
      expect.objectContaining({ codigo: cdrCodigo, estado: "vinculado" }),
    ]);
  });

  it("auto-links on the first poll and gives the demo playlist when demo is on", async () => {
    backend = await startTestBackend({ autoLink: true, demo: true });
    const { cdrCodigo } = await requestCode();
    const { vinculado, dspToken } = (await poll(cdrCodigo)).json().data;
    expect(vinculado).toBe(true);

    const content = (await deviceCall(backend, "GET", "/devices/me/content", dspToken)).json().data;
    expect(content.origen).toBe("playlist");
    expect(content.items.map((item) => item.tipo)).toEqual([
      "imagen",
      "video",
      "imagen",
      "html",
      "audio",
    ]);
  }, 60_000);

  it("auto-links after a delay when given one", async () => {
    backend = await startTestBackend({ autoLink: 150 });
    const { cdrCodigo } = await requestCode();
    expect((await poll(cdrCodigo)).json().data.vinculado).toBe(false);
    await sleep(300);
    expect((await poll(cdrCodigo)).json().data).toMatchObject({ vinculado: true });
  });

  it("lets a code expire: the poll says so and the operator can no longer link it", async () => {
    backend = await startTestBackend({ codeTtlMs: 60 });
    const { cdrCodigo } = await requestCode();
    await sleep(100);

    const expired = await poll(cdrCodigo);
    expect(expired.status).toBe(410);
    expect(expired.json().data).toEqual({ vinculado: false, expirado: true });
    expect(() => backend.linkCode(cdrCodigo)).toThrow(/expirado/);
    const viaApi = await request(`${backend.url}/operador/api/codigos/${cdrCodigo}/vincular`, {
      method: "POST",
    });
    expect(viaApi.status).toBe(409);
  });

  it("answers an unknown code with 404 and a JSON body that carries no link", async () => {
    backend = await startTestBackend();
    const answer = await poll("NOPE/?&x");
    expect(answer.status).toBe(404);
    expect(answer.json()).toEqual({ error: "Código desconocido: NOPE/?&x" });
  });
});
