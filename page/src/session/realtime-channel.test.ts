import { describe, expect, it } from "vitest";
import {
  abridorDeTiempoReal,
  iniciarRealtime,
  type AccionesDelCanal,
  type OpcionesDeSocket,
  type SocketDelCanal,
} from "./realtime-channel";

type Efecto = readonly unknown[];

/** A socket that only records; the test plays the server's part. */
class SocketFalso implements SocketDelCanal {
  connected = false;
  private readonly listeners = new Map<string, Array<(...argumentos: unknown[]) => void>>();

  constructor(
    readonly url: string,
    readonly opciones: OpcionesDeSocket,
    private readonly efectos: Efecto[],
  ) {}

  on(evento: string, listener: (...argumentos: unknown[]) => void): this {
    this.listeners.set(evento, [...(this.listeners.get(evento) ?? []), listener]);
    return this;
  }

  emit(evento: string, ...argumentos: unknown[]): this {
    this.efectos.push(["emit", evento, ...argumentos]);
    return this;
  }

  disconnect(): this {
    this.efectos.push(["disconnect"]);
    if (this.connected) this.recibir("disconnect", "io client disconnect");
    return this;
  }

  /** Delivers an event; "connect" and "disconnect" also move `connected` as the client does. */
  recibir(evento: string, ...argumentos: unknown[]): void {
    if (evento === "connect") this.connected = true;
    if (evento === "disconnect") this.connected = false;
    for (const listener of this.listeners.get(evento) ?? []) listener(...argumentos);
  }
}

const TOKEN = "tok-realtime";
const PAYLOAD = { orden: 2, total: 3, posicionMs: 1500, item: null };

function montar(
  opciones: { payloadActual?: unknown; procesarComando?: AccionesDelCanal["procesarComando"] } = {},
) {
  const efectos: Efecto[] = [];
  const sockets: SocketFalso[] = [];
  const acciones = {
    forzarChequeo: () => void efectos.push(["forzarChequeo"]),
    procesarComando:
      opciones.procesarComando ??
      ((comando: unknown, token: string) => void efectos.push(["procesarComando", comando, token])),
    notificarError: (error: { tipo: "autenticacion" }) =>
      void efectos.push(["notificarError", error]),
    payloadActual: () => opciones.payloadActual ?? null,
    crearSocket: (url: string, opcionesDeSocket: OpcionesDeSocket) => {
      const socket = new SocketFalso(url, opcionesDeSocket, efectos);
      sockets.push(socket);
      return socket;
    },
    consola: {
      log: (...argumentos: unknown[]) => void efectos.push(["log", ...argumentos]),
      warn: (...argumentos: unknown[]) => void efectos.push(["warn", ...argumentos]),
    },
  };
  return { acciones, efectos, sockets };
}

describe("RealtimeChannel", () => {
  it("opens one new socket per session on the namespace, with the connection settings", () => {
    const { acciones, sockets } = montar();
    const abrir = abridorDeTiempoReal(acciones);
    abrir("tok-1");
    abrir("tok-2");
    iniciarRealtime("tok-3", { ...acciones, origen: "https://api.quorvia.example/" });

    expect(sockets.map((socket) => socket.url)).toEqual([
      "http://127.0.0.1:4000/realtime",
      "http://127.0.0.1:4000/realtime",
      "https://api.quorvia.example/realtime",
    ]);
    expect(sockets.map((socket) => socket.opciones.auth)).toEqual([
      { token: "tok-1" },
      { token: "tok-2" },
      { token: "tok-3" },
    ]);
    expect(sockets[0]?.opciones).toEqual({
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
  const eventos: Array<{
    caso: string;
    evento: string;
    argumentos: unknown[];
    payloadActual?: unknown;
    efectos: Efecto[];
  }> = [
    {
      caso: '"sync" forces a content check without reading its payload',
      evento: "sync",
      argumentos: [{ version: 7 }],
      efectos: [["forzarChequeo"]],
    },
    {
      caso: '"comando" hands the record to the command processor with the token',
      evento: "comando",
      argumentos: [comando],
      efectos: [["procesarComando", comando, TOKEN]],
    },
    {
      caso: '"desvincular" is logged and unpairs',
      evento: "desvincular",
      argumentos: [{ motivo: "revocado" }],
      efectos: [["log", "[realtime] dispositivo desvinculado desde el panel"], autenticacion],
    },
    {
      caso: "a server disconnect is a refused token",
      evento: "disconnect",
      argumentos: ["io server disconnect"],
      efectos: [["warn", "[realtime] dspToken rechazado por el gateway"], autenticacion],
    },
    ...["transport close", "ping timeout", "transport error", "io client disconnect"].map(
      (motivo) => ({
        caso: `a disconnect for "${motivo}" does nothing`,
        evento: "disconnect",
        argumentos: [motivo],
        efectos: [],
      }),
    ),
    {
      caso: "connect_error writes the error's message",
      evento: "connect_error",
      argumentos: [new Error("Token de dispositivo inválido o revocado")],
      efectos: [["warn", "[realtime] connect_error", "Token de dispositivo inválido o revocado"]],
    },
    {
      caso: "connect_error writes an error without a message as it is",
      evento: "connect_error",
      argumentos: ["xhr poll error"],
      efectos: [["warn", "[realtime] connect_error", "xhr poll error"]],
    },
    {
      caso: "connect sends the current now-playing payload and forces a content check",
      evento: "connect",
      argumentos: [],
      payloadActual: PAYLOAD,
      efectos: [["emit", "playback", PAYLOAD], ["forzarChequeo"]],
    },
    {
      caso: "connect sends nothing while nothing plays, and still forces a content check",
      evento: "connect",
      argumentos: [],
      efectos: [["forzarChequeo"]],
    },
  ];

  it.each(eventos)("$caso", ({ evento, argumentos, payloadActual, efectos: esperados }) => {
    const { acciones, efectos, sockets } = montar({ payloadActual });
    iniciarRealtime(TOKEN, acciones);
    sockets[0]?.recibir(evento, ...argumentos);
    expect(efectos).toEqual(esperados);
  });

  it("emits playback only while connected, and closes for good on desconectar", () => {
    const { acciones, efectos, sockets } = montar();
    const canal = iniciarRealtime(TOKEN, acciones);
    const socket = sockets[0]!;

    canal.emitirPlayback({ orden: 1 });
    socket.recibir("connect");
    canal.emitirPlayback({ orden: 2 });
    socket.recibir("disconnect", "transport close");
    canal.emitirPlayback({ orden: 3 });
    socket.recibir("connect");
    canal.desconectar();
    canal.emitirPlayback({ orden: 4 });

    expect(efectos).toEqual([
      ["forzarChequeo"],
      ["emit", "playback", { orden: 2 }],
      ["forzarChequeo"],
      ["disconnect"],
    ]);
  });

  it("the session's channel emits and closes its own socket", () => {
    const { acciones, efectos, sockets } = montar();
    const abrir = abridorDeTiempoReal(acciones);
    const primero = abrir("tok-1");
    const segundo = abrir("tok-2");
    sockets.forEach((socket) => socket.recibir("connect"));

    segundo.emitirPlayback(PAYLOAD);
    primero.cerrar();
    expect(efectos).toEqual([
      ["forzarChequeo"],
      ["forzarChequeo"],
      ["emit", "playback", PAYLOAD],
      ["disconnect"],
    ]);
    expect(sockets.map((socket) => socket.connected)).toEqual([false, true]);
  });

  it("writes a failed command handling as a warning", async () => {
    const fallo = new Error("sin red");
    const { acciones, efectos, sockets } = montar({
      procesarComando: () => Promise.reject(fallo),
    });
    iniciarRealtime(TOKEN, acciones);
    sockets[0]?.recibir("comando", comando);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(efectos).toEqual([["warn", "Falló procesarComando:", fallo]]);
  });
});
