// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { startTestDevBackend, type DevBackend } from "../testing/dev-backend";
import { iniciarRealtime, type RealtimeOptions, type RealtimeChannel } from "./realtime-channel";

const TOKEN = "tok-gateway";
const ON_SCREEN = { orden: 1, total: 2, posicionMs: 250, item: null };
// The longest first reconnection delay is 1500 ms.
const MORE_THAN_ONE_RETRY_MS = 1800;

let backends: DevBackend[] = [];
let channels: RealtimeChannel[] = [];

afterEach(async () => {
  for (const channel of channels) channel.desconectar();
  await Promise.all(backends.map((backend) => backend.stop()));
  backends = [];
  channels = [];
});

async function backend(port?: number): Promise<DevBackend> {
  const started = await startTestDevBackend(port);
  backends.push(started);
  return started;
}

function open(origin: string, token = TOKEN) {
  const effects: unknown[][] = [];
  const onScreen: { payload: unknown } = { payload: ON_SCREEN };
  const options: RealtimeOptions = {
    origen: origin,
    forzarChequeo: () => void effects.push(["forzarChequeo"]),
    procesarComando: (comando, token) => void effects.push(["procesarComando", comando, token]),
    notificarError: (error) => void effects.push(["notificarError", error]),
    payloadActual: () => onScreen.payload,
    resendPendingPlayback: () => void effects.push(["resendPendingPlayback"]),
    console: {
      log: (...args: unknown[]) => void effects.push(["log", ...args]),
      warn: (...args: unknown[]) => void effects.push(["warn", ...args]),
    },
  };
  const channel = iniciarRealtime(token, options);
  channels.push(channel);
  return { channel, effects, onScreen };
}

/** Engine.IO handshakes: the requests that open a new connection. */
function opens(server: DevBackend) {
  return server.log({ path: "/socket.io/" }).filter((entry) => !entry.query?.sid);
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("RealtimeChannel against the dev backend's gateway", () => {
  it("connects by polling then WebSocket, carries the events both ways and closes on unlinking", async () => {
    const server = await backend();
    const device = server.createDevice({ dspToken: TOKEN });
    const { channel, effects } = open(server.url);
    channel.emitirPlayback({ orden: 99, total: 99, posicionMs: 0, item: null });

    // The token of the handshake picked the device; the connect handler sent what plays.
    const connected = await server.waitForLog({ server: "realtime", event: "connect" });
    expect(connected.dspUuid).toBe(device.dspUuid);
    await server.waitForLog({ server: "realtime", event: "playback" });
    // Connecting also asked for a content check, for changes pushed while it was down.
    expect(effects).toEqual([["resendPendingPlayback"], ["forzarChequeo"]]);
    effects.length = 0;
    await vi.waitFor(() =>
      expect(server.log({ path: "/socket.io/" }).map((e) => e.query?.transport)).toContain(
        "websocket",
      ),
    );
    expect(opens(server).map((entry) => entry.query?.transport)).toEqual(["polling"]);

    server.pushSync(device.dspUuid);
    const comando = server.queueCommand(device.dspUuid, "mensaje", { texto: "Hola" });
    const now = { orden: 2, total: 2, posicionMs: 0, item: null };
    channel.emitirPlayback(now);
    await vi.waitFor(() => expect(effects).toHaveLength(2));
    expect(effects).toEqual([
      ["forzarChequeo"],
      [
        "procesarComando",
        { cmdUuid: comando.cmdUuid, cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } },
        TOKEN,
      ],
    ]);
    await vi.waitFor(() => expect(server.device(device.dspUuid).reproduciendo).toEqual(now));
    expect(
      server.log({ server: "realtime", event: "playback" }).map((e) => JSON.parse(e.body)),
    ).toEqual([ON_SCREEN, now]);

    effects.length = 0;
    server.revoke(device.dspUuid);
    await vi.waitFor(() => expect(effects).toHaveLength(4));
    expect(effects).toEqual([
      ["log", "[realtime] dispositivo desvinculado desde el panel"],
      ["notificarError", { tipo: "autenticacion" }],
      ["warn", "[realtime] dspToken rechazado por el gateway"],
      ["notificarError", { tipo: "autenticacion" }],
    ]);
    await pause(MORE_THAN_ONE_RETRY_MS);
    expect(opens(server)).toHaveLength(1);
    expect(effects).toHaveLength(4);
  });

  it("stays closed after the gateway refuses the token, and only logs it", async () => {
    const server = await backend();
    const { channel, effects } = open(server.url, "desconocido");

    await vi.waitFor(() => expect(effects).toHaveLength(1));
    await pause(MORE_THAN_ONE_RETRY_MS);
    channel.emitirPlayback(ON_SCREEN);
    expect(effects).toEqual([
      ["warn", "[realtime] connect_error", "Token de dispositivo inválido o revocado"],
    ]);
    expect(opens(server)).toHaveLength(1);
    expect(server.log({ server: "realtime", event: "connect_error" })).toHaveLength(1);
    expect(server.log({ server: "realtime", event: "playback" })).toEqual([]);
  });

  it("reconnects by itself after losing the gateway, with the same token, and resends what plays", async () => {
    const first = await backend();
    first.createDevice({ dspToken: TOKEN });
    const { channel, effects, onScreen } = open(first.url);
    await first.waitForLog({ server: "realtime", event: "playback" });
    expect(effects).toEqual([["resendPendingPlayback"], ["forzarChequeo"]]);
    effects.length = 0;

    await first.stop();
    // Failed attempts are logged and retried.
    await vi.waitFor(() => expect(effects[0]?.[1]).toBe("[realtime] connect_error"), {
      timeout: 5000,
    });
    const second = await backend(first.port);
    const device = second.createDevice({ dspToken: TOKEN });
    onScreen.payload = { orden: 2, total: 2, posicionMs: 4100, item: null };

    const resent = await second.waitForLog(
      { server: "realtime", event: "playback" },
      { timeoutMs: 10_000 },
    );
    expect(resent.dspUuid).toBe(device.dspUuid);
    expect(JSON.parse(resent.body)).toEqual(onScreen.payload);

    channel.desconectar();
    const exit = await second.waitForLog({ server: "realtime", event: "disconnect" });
    expect(JSON.parse(exit.body)).toEqual({ reason: "client namespace disconnect" });
    // Only the failed attempts were written, and each connect asked for the pending proof of
    // play and a content check; nothing unpaired the device.
    expect(new Set(effects.map(([tipo, text]) => `${String(tipo)} ${String(text)}`))).toEqual(
      new Set([
        "warn [realtime] connect_error",
        "resendPendingPlayback undefined",
        "forzarChequeo undefined",
      ]),
    );
  }, 20_000);
});
