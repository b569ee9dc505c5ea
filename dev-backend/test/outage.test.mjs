// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deviceCall, nextEvent, realtimeClient, request, startTestBackend } from "./helpers.mjs";

let backend;
let clients;
beforeEach(async () => {
  backend = await startTestBackend();
  backend.createDevice({ dspToken: "tok" });
  backend.putObject("quorvia-produccion", "v/a.txt", { body: Buffer.from("hola") });
  clients = [];
});
afterEach(async () => {
  for (const client of clients) client.close();
  await backend.stop();
});

function connect(options) {
  const client = realtimeClient(backend, { token: "tok" }, options);
  clients.push(client);
  return client;
}

const json = (method, url, body) =>
  request(url, { method, headers: { "Content-Type": "application/json" }, body });

// What the player sends, preflight included: a real outage fails those too.
const DEVICE_REQUESTS = [
  ["POST", "/registro/codigo", null],
  ["GET", "/registro/estado?codigo=ABCDEF", null],
  ["GET", "/devices/me/content", "tok"],
  ["POST", "/devices/me/heartbeat", "tok", {}],
  ["OPTIONS", "/devices/me/content", null],
];

const sendAll = () =>
  Promise.allSettled(
    DEVICE_REQUESTS.map(([method, path, token, body]) =>
      method === "OPTIONS"
        ? request(backend.url + path, {
            method,
            headers: { Origin: "quorvia://localhost", "Access-Control-Request-Method": "GET" },
          })
        : deviceCall(backend, method, path, token, body),
    ),
  );

/** Requests that keep answering through an outage. */
async function othersAnswer() {
  expect((await request(`${backend.url}/operador/api/estado`)).status).toBe(200);
  expect((await request(`${backend.url}/panel`)).status).toBe(200);
  expect((await request(`${backend.url}/__test/log`)).status).toBe(200);
  const media = await request(backend.mediaAddress("quorvia-produccion", "v", "a.txt"));
  expect(media.body.toString()).toBe("hola");
}

describe("simulated outage", () => {
  it("drops every device request unanswered, logged, while the rest keeps answering", async () => {
    // An earlier rule must not answer for a server that is down.
    const earlier = backend.addFault({ path: "/devices/me/content", status: 503 });
    expect(backend.setOutage(true)).toMatchObject({ activa: true, desde: expect.any(String) });
    backend.clearLog();

    const results = await sendAll();
    results.forEach((result, i) => {
      expect(result.status, DEVICE_REQUESTS[i].join(" ")).toBe("rejected");
      expect(result.reason.message).toMatch(/socket hang up|ECONNRESET/);
    });
    const outageRules = new Set(
      backend
        .faults()
        .filter((f) => f.label === "caida")
        .map((f) => f.id),
    );
    const logged = backend.log({ server: "api" });
    expect(logged).toHaveLength(DEVICE_REQUESTS.length);
    for (const entry of logged) {
      expect(entry.status).toBeNull();
      expect(outageRules.has(entry.fault)).toBe(true);
    }
    await othersAnswer();

    expect(backend.setOutage(false)).toEqual({ activa: false, desde: null });
    expect(backend.faults().map((f) => f.id)).toEqual([earlier.id]);
    backend.removeFault(earlier.id);
    const statuses = (await sendAll()).map((result) => result.value?.status);
    expect(statuses).toEqual([201, 404, 200, 200, 204]);
  });

  it.each([["websocket"], ["polling"]])(
    "cuts a connected %s socket as a lost link, refuses new ones, and lets them back after",
    async (transport) => {
      const { dspUuid } = backend.devices()[0];
      const client = connect({ transports: [transport] });
      await nextEvent(client, "connect");
      expect(backend.socketCount(dspUuid)).toBe(1);

      const disconnected = nextEvent(client, "disconnect");
      backend.setOutage(true);
      // A lost link, which the player retries; not "io server disconnect", which tells it to stop.
      expect((await disconnected)[0]).toMatch(/^transport (close|error)$/);
      await expect.poll(() => backend.socketCount(dspUuid)).toBe(0);

      const refused = connect({ transports: [transport] });
      await nextEvent(refused, "connect_error");
      expect(refused.connected).toBe(false);
      expect(backend.log({ pathPrefix: "/socket.io/" }).at(-1).status).toBeNull();

      backend.setOutage(false);
      await nextEvent(connect({ transports: [transport] }), "connect");
      expect(backend.socketCount(dspUuid)).toBe(1);
    },
  );

  it.each([
    ["operator", "/operador/api/caida"],
    ["test", "/__test/outage"],
  ])("is switched and read through the %s API", async (_name, path) => {
    const url = backend.url + path;
    expect((await json("PUT", url, { activa: true })).json().data.activa).toBe(true);
    expect((await request(url)).json().data.activa).toBe(true);
    expect((await request(`${backend.url}/operador/api/estado`)).json().data.caida.activa).toBe(
      true,
    );
    await expect(deviceCall(backend, "GET", "/devices/me/content", "tok")).rejects.toThrow();

    for (const body of [{}, { activa: "si" }]) {
      expect((await json("PUT", url, body)).status, JSON.stringify(body)).toBe(400);
    }
    expect(backend.outage().activa).toBe(true);

    expect((await json("PUT", url, { activa: false })).json().data).toEqual({
      activa: false,
      desde: null,
    });
    expect((await deviceCall(backend, "GET", "/devices/me/content", "tok")).status).toBe(200);
  });

  it("ends with the faults it is made of: clearing them or a reset switches it off", async () => {
    const first = backend.setOutage(true);
    const rules = backend.faults();
    // Switching it on again changes nothing.
    expect(backend.setOutage(true)).toEqual(first);
    expect(backend.faults()).toEqual(rules);

    backend.clearFaults();
    expect(backend.outage().activa).toBe(false);
    expect((await deviceCall(backend, "GET", "/devices/me/content", "tok")).status).toBe(200);

    backend.setOutage(true);
    await request(`${backend.url}/__test/reset`, { method: "POST" });
    expect(backend.outage().activa).toBe(false);
    expect((await deviceCall(backend, "POST", "/registro/codigo")).status).toBe(201);
  });
});

describe("operator page", () => {
  it("serves the outage switch and the page script that drives it", async () => {
    const page = (await request(`${backend.url}/panel`)).body.toString();
    expect(page).toMatch(/<input type="checkbox" id="caida-activa"/);
    expect(page).toContain('id="caida-estado"');
    const script = (await request(`${backend.url}/panel/panel.js`)).body.toString();
    expect(script).toContain('"/caida"');
  });
});
