import { describe, expect, it } from "vitest";
import {
  realtimeOpener,
  iniciarRealtime,
  type ChannelActions,
  type ChannelSocketOptions,
  type ChannelSocket,
} from "./realtime-channel";

type Effect = readonly unknown[];

/** A socket that only records; the test plays the server's part. */
class FakeSocket implements ChannelSocket {
  connected = false;
  private readonly listeners = new Map<string, Array<(...args: unknown[]) => void>>();

  constructor(
    readonly url: string,
    readonly options: ChannelSocketOptions,
    private readonly effects: Effect[],
  ) {}

  on(event: string, listener: (...args: unknown[]) => void): this {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener]);
    return this;
  }

  emit(event: string, ...args: unknown[]): this {
    this.effects.push(["emit", event, ...args]);
    return this;
  }

  disconnect(): this {
    this.effects.push(["disconnect"]);
    if (this.connected) this.receive("disconnect", "io client disconnect");
    return this;
  }

  /** Delivers an event; "connect" and "disconnect" also move `connected` as the client does. */
  receive(event: string, ...args: unknown[]): void {
    if (event === "connect") this.connected = true;
    if (event === "disconnect") this.connected = false;
    for (const listener of this.listeners.get(event) ?? []) listener(...args);
  }
}

const TOKEN = "tok-realtime";
const PAYLOAD = { orden: 2, total: 3, posicionMs: 1500, item: null };

function mount(
  options: { payloadActual?: unknown; procesarComando?: ChannelActions["procesarComando"] } = {},
) {
  const effects: Effect[] = [];
  const sockets: FakeSocket[] = [];
  const actions = {
    forzarChequeo: () => void effects.push(["forzarChequeo"]),
    procesarComando:
      options.procesarComando ??
      ((comando: unknown, token: string) => void effects.push(["procesarComando", comando, token])),
    notificarError: (error: { tipo: "autenticacion" }) =>
      void effects.push(["notificarError", error]),
    payloadActual: () => options.payloadActual ?? null,
    resendPendingPlayback: () => void effects.push(["resendPendingPlayback"]),
    createSocket: (url: string, socketOptions: ChannelSocketOptions) => {
      const socket = new FakeSocket(url, socketOptions, effects);
      sockets.push(socket);
      return socket;
    },
    console: {
      log: (...args: unknown[]) => void effects.push(["log", ...args]),
      warn: (...args: unknown[]) => void effects.push(["warn", ...args]),
    },
  };
  return { actions, effects, sockets };
}

describe("RealtimeChannel", () => {
  it("opens one new socket per session on the namespace, with the connection settings", () => {
    const { actions, sockets } = mount();
    const open = realtimeOpener(actions);
    open("tok-1");
    open("tok-2");
    iniciarRealtime("tok-3", { ...actions, origen: "https://api.quorvia.example/" });

    expect(sockets.map((socket) => socket.url)).toEqual([
      "http://127.0.0.1:4000/realtime",
      "http://127.0.0.1:4000/realtime",
      "https://api.quorvia.example/realtime",
    ]);
    expect(sockets.map((socket) => socket.options.auth)).toEqual([
      { token: "tok-1" },
      { token: "tok-2" },
      { token: "tok-3" },
    ]);
    expect(sockets[0]?.options).toEqual({
      path: "/socket.io/",
      auth: { token: "tok-1" },
      transports: ["polling", "websocket", "webtransport"],
      upgrade: true,
      rememberUpgrade: false,
      autoConnect: true,
      forceNew: true,
      timeout: 20000,
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 5000,
      randomizationFactor: 0.5,
    });
  });

  const comando = { cmdUuid: "c-1", cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } };
  const autenticacion = ["notificarError", { tipo: "autenticacion" }];
  const events: Array<{
    testCase: string;
    event: string;
    args: unknown[];
    payloadActual?: unknown;
    effects: Effect[];
  }> = [
    {
      testCase: '"sync" forces a content check without reading its payload',
      event: "sync",
      args: [{ version: 7 }],
      effects: [["forzarChequeo"]],
    },
    {
      testCase: '"comando" hands the record to the command processor with the token',
      event: "comando",
      args: [comando],
      effects: [["procesarComando", comando, TOKEN]],
    },
    {
      testCase: '"desvincular" is logged and unpairs',
      event: "desvincular",
      args: [{ motivo: "revocado" }],
      effects: [["log", "[realtime] dispositivo desvinculado desde el panel"], autenticacion],
    },
    {
      testCase: "a server disconnect is a refused token",
      event: "disconnect",
      args: ["io server disconnect"],
      effects: [["warn", "[realtime] dspToken rechazado por el gateway"], autenticacion],
    },
    ...["transport close", "ping timeout", "transport error", "io client disconnect"].map(
      (reason) => ({
        testCase: `a disconnect for "${reason}" does nothing`,
        event: "disconnect",
        args: [reason],
        effects: [],
      }),
    ),
    {
      testCase: "connect_error writes the error's message",
      event: "connect_error",
      args: [new Error("Token de dispositivo inválido o revocado")],
      effects: [["warn", "[realtime] connect_error", "Token de dispositivo inválido o revocado"]],
    },
    {
      testCase: "connect_error writes an error without a message as it is",
      event: "connect_error",
      args: ["xhr poll error"],
      effects: [["warn", "[realtime] connect_error", "xhr poll error"]],
    },
    {
      testCase:
        "connect sends the current now-playing payload and the pending proof of play, and forces a content check",
      event: "connect",
      args: [],
      payloadActual: PAYLOAD,
      effects: [["emit", "playback", PAYLOAD], ["resendPendingPlayback"], ["forzarChequeo"]],
    },
    {
      testCase:
        "connect sends no payload while nothing plays, and still the pending proof of play and a content check",
      event: "connect",
      args: [],
      effects: [["resendPendingPlayback"], ["forzarChequeo"]],
    },
  ];

  it.each(events)("$testCase", ({ event, args, payloadActual, effects: expected }) => {
    const { actions, effects, sockets } = mount({ payloadActual });
    iniciarRealtime(TOKEN, actions);
    sockets[0]?.receive(event, ...args);
    expect(effects).toEqual(expected);
  });

  it("emits playback only while connected, and closes for good on desconectar", () => {
    const { actions, effects, sockets } = mount();
    const channel = iniciarRealtime(TOKEN, actions);
    const socket = sockets[0]!;

    channel.emitirPlayback({ orden: 1 });
    socket.receive("connect");
    channel.emitirPlayback({ orden: 2 });
    socket.receive("disconnect", "transport close");
    channel.emitirPlayback({ orden: 3 });
    socket.receive("connect");
    channel.desconectar();
    channel.emitirPlayback({ orden: 4 });

    expect(effects).toEqual([
      ["resendPendingPlayback"],
      ["forzarChequeo"],
      ["emit", "playback", { orden: 2 }],
      ["resendPendingPlayback"],
      ["forzarChequeo"],
      ["disconnect"],
    ]);
  });

  it("the session's channel emits and closes its own socket", () => {
    const { actions, effects, sockets } = mount();
    const open = realtimeOpener(actions);
    const first = open("tok-1");
    const second = open("tok-2");
    sockets.forEach((socket) => socket.receive("connect"));

    second.emitirPlayback(PAYLOAD);
    first.close();
    expect(effects).toEqual([
      ["resendPendingPlayback"],
      ["forzarChequeo"],
      ["resendPendingPlayback"],
      ["forzarChequeo"],
      ["emit", "playback", PAYLOAD],
      ["disconnect"],
    ]);
    expect(sockets.map((socket) => socket.connected)).toEqual([false, true]);
  });

  it("writes a failed command handling as a warning", async () => {
    const failure = new Error("sin red");
    const { actions, effects, sockets } = mount({
      procesarComando: () => Promise.reject(failure),
    });
    iniciarRealtime(TOKEN, actions);
    sockets[0]?.receive("comando", comando);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(effects).toEqual([["warn", "Falló procesarComando:", failure]]);
  });
});
