import { io, type ManagerOptions, type SocketOptions } from "socket.io-client";
import { buildConfig } from "../common/build-config";
import type { CanalTiempoReal } from "./session-parts";

export type OpcionesDeSocket = Partial<ManagerOptions & SocketOptions>;

/** What the channel uses of a Socket.IO client socket. */
export interface SocketDelCanal {
  readonly connected: boolean;
  on(evento: string, listener: (...argumentos: unknown[]) => void): unknown;
  emit(evento: string, ...argumentos: unknown[]): unknown;
  disconnect(): unknown;
}

/** Opens a socket to `url` (origin and namespace); connecting starts at once. */
export type FabricaDeSocket = (url: string, opciones: OpcionesDeSocket) => SocketDelCanal;

export const NAMESPACE_REALTIME = "/realtime";

/** The connection settings; the token goes into every namespace connect packet. */
export function opcionesDeConexion(token: string): OpcionesDeSocket {
  return {
    path: "/socket.io/",
    auth: { token },
    // Long-polling first, then whatever upgrade the server offers; WebTransport only where the
    // engine has it.
    transports: ["polling", "websocket", "webtransport"],
    upgrade: true,
    rememberUpgrade: false,
    autoConnect: true,
    // Each session owns its connection; none is shared with an earlier one.
    forceNew: true,
    timeout: 20000,
    reconnection: true,
    reconnectionAttempts: Infinity,
    reconnectionDelay: 1000,
    reconnectionDelayMax: 5000,
    randomizationFactor: 0.5,
  };
}

/** What the channel's events do in the page. */
export interface AccionesDelCanal {
  /**
   * "sync", and every connect: an immediate check by the current content watcher, if there is
   * one.
   */
  forzarChequeo(): void;
  /** "comando": the command processor, with the session's token; not awaited. */
  procesarComando(comando: unknown, token: string): void | Promise<unknown>;
  /** "desvincular" and a server disconnect: the token is no longer accepted. */
  notificarError(error: { tipo: "autenticacion" }): void;
  /** On every connect: the now-playing payload of the current player, or null/undefined. */
  payloadActual(): unknown;
}

export interface OpcionesRealtime extends AccionesDelCanal {
  /** Backend origin; the build's by default. */
  origen?: string;
  crearSocket?: FabricaDeSocket;
  consola?: Pick<Console, "log" | "warn">;
}

const crearSocketIo: FabricaDeSocket = (url, opciones) => io(url, opciones);

/**
 * The session's connection to the backend's realtime gateway. It connects on creation and
 * reconnects by itself after lost connections; it closes for good on `desconectar`, on a server
 * disconnect and on a refused namespace connection, and is never reopened.
 */
export class RealtimeChannel {
  private readonly socket: SocketDelCanal;
  private readonly consola: Pick<Console, "log" | "warn">;

  constructor(
    private readonly token: string,
    private readonly opciones: OpcionesRealtime,
  ) {
    this.consola = opciones.consola ?? console;
    const url = new URL(NAMESPACE_REALTIME, opciones.origen ?? buildConfig.backendOrigin).href;
    const crearSocket = opciones.crearSocket ?? crearSocketIo;
    this.socket = crearSocket(url, opcionesDeConexion(token));
    this.socket.on("sync", () => this.onSync());
    this.socket.on("comando", (comando) => this.onComando(comando));
    this.socket.on("desvincular", () => this.onDesvincular());
    this.socket.on("connect", () => this.onConectado());
    this.socket.on("connect_error", (error) => this.onError(error));
    this.socket.on("disconnect", (motivo) => {
      if (motivo === "io server disconnect") this.onRechazoAuth();
    });
  }

  /** Closes the connection for good (a disconnect packet goes out if connected). */
  desconectar(): void {
    this.socket.disconnect();
  }

  /** Sends "playback" if connected right now; otherwise the payload is dropped. */
  emitirPlayback(payload: unknown): void {
    if (this.socket.connected) this.socket.emit("playback", payload);
  }

  private onSync(): void {
    this.opciones.forzarChequeo();
  }

  private onComando(comando: unknown): void {
    const enCurso = this.opciones.procesarComando(comando, this.token);
    enCurso?.catch((error: unknown) => this.consola.warn("Falló procesarComando:", error));
  }

  private onDesvincular(): void {
    this.consola.log("[realtime] dispositivo desvinculado desde el panel");
    this.opciones.notificarError({ tipo: "autenticacion" });
  }

  private onConectado(): void {
    const payload = this.opciones.payloadActual();
    if (payload !== null && payload !== undefined) this.emitirPlayback(payload);
    // A change pushed while the channel was down never arrived: look now, not at the next poll.
    this.opciones.forzarChequeo();
  }

  private onError(error: unknown): void {
    const mensaje: unknown =
      typeof error === "object" && error !== null && "message" in error ? error.message : undefined;
    this.consola.warn("[realtime] connect_error", typeof mensaje === "string" ? mensaje : error);
  }

  private onRechazoAuth(): void {
    this.consola.warn("[realtime] dspToken rechazado por el gateway");
    this.opciones.notificarError({ tipo: "autenticacion" });
  }
}

/** Opens the channel of one session. */
export function iniciarRealtime(token: string, opciones: OpcionesRealtime): RealtimeChannel {
  return new RealtimeChannel(token, opciones);
}

/** The session's `abrirTiempoReal`: one new channel per session token. */
export function abridorDeTiempoReal(
  opciones: OpcionesRealtime,
): (token: string) => CanalTiempoReal {
  return (token) => {
    const canal = iniciarRealtime(token, opciones);
    return {
      emitirPlayback: (payload) => canal.emitirPlayback(payload),
      cerrar: () => canal.desconectar(),
    };
  };
}
