// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nextEvent, realtimeClient, request, startTestBackend } from "./helpers.mjs";

let backend;
let clients;
beforeEach(async () => {
  backend = await startTestBackend();
  clients = [];
});
afterEach(async () => {
  for (const client of clients) client.close();
  await backend.stop();
});

function connect(auth, options) {
  const client = realtimeClient(backend, auth, options);
  clients.push(client);
  return client;
}

describe("realtime namespace", () => {
  it("refuses a connection without a valid token with a connect error", async () => {
    const revoked = backend.createDevice({ dspToken: "old" });
    backend.revoke(revoked.dspUuid);

    for (const auth of [undefined, { token: "desconocido" }, { token: "old" }]) {
      const client = connect(auth);
      const [error] = await nextEvent(client, "connect_error");
      expect(error.message).toMatch(/Token/);
      expect(client.connected).toBe(false);
    }
    expect(backend.log({ event: "connect_error" })).toHaveLength(3);
  });

  it("pushes sync and comando to the device's sockets and records playback", async () => {
    const device = backend.createDevice({ dspToken: "tok" });
    const other = backend.createDevice({ dspToken: "otro" });
    const client = connect({ token: "tok" });
    const bystander = connect({ token: "otro" });
    await Promise.all([nextEvent(client, "connect"), nextEvent(bystander, "connect")]);
    expect(backend.socketCount(device.dspUuid)).toBe(1);
    let bystanderEvents = 0;
    bystander.onAny(() => bystanderEvents++);

    const sync = nextEvent(client, "sync");
    backend.assignDemo(device.dspUuid, "ninguna");
    expect((await sync)[0]).toEqual({ version: 2 });

    const comando = nextEvent(client, "comando");
    const command = backend.queueCommand(device.dspUuid, "mensaje", { texto: "Hola" });
    expect((await comando)[0]).toEqual({
      cmdUuid: command.cmdUuid,
      cmdTipo: "mensaje",
      cmdPayload: { texto: "Hola" },
    });

    const payload = { orden: 1, total: 3, posicionMs: 0, item: null };
    client.emit("playback", payload);
    const logged = await backend.waitForLog({ event: "playback" });
    expect(logged).toMatchObject({
      direction: "in",
      dspUuid: device.dspUuid,
      body: JSON.stringify(payload),
    });
    expect(backend.device(device.dspUuid).reproduciendo).toEqual(payload);
    expect(bystanderEvents).toBe(0);
    expect(backend.device(other.dspUuid).reproduciendo).toBeNull();
  });

  it("on revocation sends desvincular, then a server disconnect, and the token stops working", async () => {
    const device = backend.createDevice({ dspToken: "tok" });
    const client = connect({ token: "tok" }, { transports: ["websocket"] });
    await nextEvent(client, "connect");

    const order = [];
    client.on("desvincular", () => order.push("desvincular"));
    const disconnected = nextEvent(client, "disconnect");
    await request(`${backend.url}/operador/api/dispositivos/${device.dspUuid}/revocar`, {
      method: "POST",
    });
    const [reason] = await disconnected;
    order.push(reason);
    expect(order).toEqual(["desvincular", "io server disconnect"]);
    expect(backend.socketCount(device.dspUuid)).toBe(0);

    const again = connect({ token: "tok" });
    await nextEvent(again, "connect_error");
  });

  it("answers the long-polling handshake with CORS for the page's origin", async () => {
    const answer = await request(`${backend.url}/socket.io/?EIO=4&transport=polling`, {
      headers: { Origin: "quorvia://localhost" },
    });
    expect(answer.status).toBe(200);
    expect(answer.headers["access-control-allow-origin"]).toBe("quorvia://localhost");
    expect(answer.body.toString()).toMatch(/^0\{"sid":/);
    expect(backend.log({ pathPrefix: "/socket.io/" })).toHaveLength(1);
  });
});
