import { io, type ManagerOptions, type SocketOptions } from "socket.io-client";
import { buildConfig } from "../common/build-config";
import type { RealtimeLink } from "./session-parts";

export type ChannelSocketOptions = Partial<ManagerOptions & SocketOptions>;

/** What the channel uses of a Socket.IO client socket. */
export interface ChannelSocket {
  readonly connected: boolean;
  on(event: string, listener: (...args: unknown[]) => void): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  disconnect(): unknown;
}

/** Opens a socket to `url` (origin and namespace); connecting starts at once. */
export type SocketFactory = (url: string, options: ChannelSocketOptions) => ChannelSocket;

export const REALTIME_NAMESPACE = "/realtime";

/** The connection settings; the token goes into every namespace connect packet. */
export function connectionOptions(token: string): ChannelSocketOptions {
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
export interface ChannelActions {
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
  /** On every connect: proof of play kept while the backend was out of reach goes out. */
  resendPendingPlayback(): void;
}

export interface RealtimeOptions extends ChannelActions {
  /** Backend origin; the build's by default. */
  origen?: string;
  createSocket?: SocketFactory;
  console?: Pick<Console, "log" | "warn">;
}

const createSocketIo: SocketFactory = (url, options) => io(url, options);

/**
 * The session's connection to the backend's realtime gateway. It connects on creation and
 * reconnects by itself after lost connections; it closes for good on `desconectar`, on a server
 * disconnect and on a refused namespace connection, and is never reopened.
 */
export class RealtimeChannel {
  private readonly socket: ChannelSocket;
  private readonly console: Pick<Console, "log" | "warn">;

  constructor(
    private readonly token: string,
    private readonly options: RealtimeOptions,
  ) {
    this.console = options.console ?? console;
    const url = new URL(REALTIME_NAMESPACE, options.origen ?? buildConfig.backendOrigin).href;
    const createSocket = options.createSocket ?? createSocketIo;
    this.socket = createSocket(url, connectionOptions(token));
    this.socket.on("sync", () => this.onSync());
    this.socket.on("comando", (comando) => this.onComando(comando));
    this.socket.on("desvincular", () => this.onDesvincular());
    this.socket.on("connect", () => this.onConectado());
    this.socket.on("connect_error", (error) => this.onError(error));
    this.socket.on("disconnect", (reason) => {
      if (reason === "io server disconnect") this.onRechazoAuth();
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
    this.options.forzarChequeo();
  }

  private onComando(comando: unknown): void {
    const inFlight = this.options.procesarComando(comando, this.token);
    inFlight?.catch((error: unknown) => this.console.warn("Falló procesarComando:", error));
  }

  private onDesvincular(): void {
    this.console.log("[realtime] dispositivo desvinculado desde el panel");
    this.options.notificarError({ tipo: "autenticacion" });
  }

  private onConectado(): void {
    const payload = this.options.payloadActual();
    if (payload !== null && payload !== undefined) this.emitirPlayback(payload);
    this.options.resendPendingPlayback();
    // A change pushed while the channel was down never arrived: look now, not at the next poll.
    this.options.forzarChequeo();
  }

  private onError(error: unknown): void {
    const mensaje: unknown =
      typeof error === "object" && error !== null && "message" in error ? error.message : undefined;
    this.console.warn("[realtime] connect_error", typeof mensaje === "string" ? mensaje : error);
  }

  private onRechazoAuth(): void {
    this.console.warn("[realtime] dspToken rechazado por el gateway");
    this.options.notificarError({ tipo: "autenticacion" });
  }
}

/** Opens the channel of one session. */
export function iniciarRealtime(token: string, options: RealtimeOptions): RealtimeChannel {
  return new RealtimeChannel(token, options);
}

/** The session's `openRealtime`: one new channel per session token. */
export function realtimeOpener(options: RealtimeOptions): (token: string) => RealtimeLink {
  return (token) => {
    const channel = iniciarRealtime(token, options);
    return {
      emitirPlayback: (payload) => channel.emitirPlayback(payload),
      close: () => channel.desconectar(),
    };
  };
}
