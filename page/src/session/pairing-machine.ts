import { ListenerSet } from "../common/listener-set";
import { relojDelSistema, type Cancelar, type Reloj, type Scheduler } from "../common/scheduler";
import { SingleFlight } from "../common/single-flight";
import type { BackendClient, PairingCode } from "./backend-client";

/** The pairing state, replaced whole on every change. */
export type PairingState =
  | { readonly status: "sin_emparejar" }
  | {
      readonly status: "esperando_codigo";
      readonly codigo: string;
      /** An invalid Date (NaN time) when the backend gave no readable expiry. */
      readonly expiraEn: Date;
    }
  | { readonly status: "codigo_expirado" }
  | { readonly status: "emparejado"; readonly dspToken: string };

/** The part of the backend client pairing uses. */
export type BackendDeEmparejamiento = Pick<BackendClient, "requestPairing" | "pollPairingStatus">;

/** Any error record; only its `tipo` is read. */
export interface RegistroDeError {
  readonly tipo: string;
}

export type ListenerEstadoEmparejamiento = (estado: PairingState) => unknown;
export type ListenerNoAutorizado = () => unknown;

export const INTERVALO_SONDEO_MS = 5000;
/** Expiry timer of a code whose expiry cannot be read. */
export const VIDA_CODIGO_SIN_EXPIRACION_MS = 10 * 60_000;
export const REINTENTO_INICIAL_MS = 5000;
export const REINTENTO_MAXIMO_MS = 60_000;
/** Up to this share of each retry delay is taken off at random. */
export const FRACCION_JITTER = 0.25;
// The engine's timers fire at once beyond this delay, which would expire a far-off code at once.
const RETRASO_MAXIMO_TEMPORIZADOR_MS = 2 ** 31 - 1;
/**
 * A code lives at least this long on screen. A device whose clock runs ahead of the backend's
 * by more than a code's lifetime receives codes that are already past their expiry; without a
 * floor it would ask for codes back to back, as fast as the backend answers.
 */
export const VIDA_MINIMA_CODIGO_MS = 30_000;

export interface OpcionesPairingMachine {
  /** Defaults to 5000 ms. */
  intervaloSondeoMs?: number;
  /** The device's clock, for the expiry delay. */
  reloj?: Reloj;
  /** Uniform in [0, 1); spreads the retries of many screens that lost the network together. */
  aleatorio?: () => number;
}

/**
 * Pairs the device by a short code, or adopts a stored token, and is the single place where a
 * refused token turns into unpairing.
 */
export class PairingMachine {
  private estado: PairingState = { status: "sin_emparejar" };
  private readonly listenersEstado = new ListenerSet<PairingState>();
  private readonly listenersNoAutorizado = new ListenerSet<void>();
  private readonly guardiaCodigo = new SingleFlight(() => this.pedirCodigo());
  private cancelarSondeo: Cancelar | null = null;
  private cancelarExpiracion: Cancelar | null = null;
  private cancelarReintento: Cancelar | null = null;
  private fallosSeguidos = 0;
  private readonly intervaloSondeoMs: number;
  private readonly reloj: Reloj;
  private readonly aleatorio: () => number;

  constructor(
    private readonly backend: BackendDeEmparejamiento,
    private readonly scheduler: Scheduler,
    opciones: OpcionesPairingMachine = {},
  ) {
    this.intervaloSondeoMs = opciones.intervaloSondeoMs ?? INTERVALO_SONDEO_MS;
    this.reloj = opciones.reloj ?? relojDelSistema;
    this.aleatorio = opciones.aleatorio ?? Math.random;
  }

  getState(): PairingState {
    return this.estado;
  }

  onStateChanged(listener: ListenerEstadoEmparejamiento): () => void {
    return this.listenersEstado.subscribe(listener);
  }

  onUnauthorized(listener: ListenerNoAutorizado): () => void {
    return this.listenersNoAutorizado.subscribe(() => listener());
  }

  /**
   * Adopts a non-empty token, or requests a code. Rejects with the failure of the code request;
   * the machine then keeps requesting with a growing delay until a code arrives.
   */
  async start(token?: string | null): Promise<void> {
    const { status } = this.estado;
    if (status === "esperando_codigo" || status === "emparejado") return;
    if (token) {
      this.detenerReintentos();
      this.cambiarEstado({ status: "emparejado", dspToken: token });
      return;
    }
    if (this.guardiaCodigo.ocupado) return;
    // A new start begins a fresh series of retries.
    this.detenerReintentos();
    await this.guardiaCodigo.run();
  }

  /** Only "autenticacion" while paired has an effect. */
  notificarError(error: RegistroDeError): void {
    if (error.tipo !== "autenticacion" || this.estado.status !== "emparejado") return;
    this.cambiarEstado({ status: "sin_emparejar" });
    this.listenersNoAutorizado.notify();
  }

  private async pedirCodigo(): Promise<void> {
    let respuesta: PairingCode;
    try {
      respuesta = await this.backend.requestPairing();
    } catch (error: unknown) {
      if (this.estado.status !== "emparejado") this.programarReintento();
      throw error;
    }
    // A token adopted while the request was out wins over the late code.
    if (this.estado.status === "emparejado") return;
    this.mostrarCodigo(respuesta);
  }

  private mostrarCodigo({ codigo, expiraEn }: PairingCode): void {
    this.cancelarTemporizadores();
    // A fresh poll guard per code: a poll of an old code still waiting never blocks this one.
    const guardia = new SingleFlight((c: string) => this.sondear(c));
    this.cambiarEstado({ status: "esperando_codigo", codigo, expiraEn });
    this.cancelarSondeo = this.scheduler.cada(this.intervaloSondeoMs, () => {
      void guardia.run(codigo);
    });
    this.cancelarExpiracion = this.scheduler.despues(this.retrasoExpiracion(expiraEn), () =>
      this.expirar(),
    );
  }

  private retrasoExpiracion(expiraEn: Date): number {
    const instante = expiraEn.getTime();
    // Without a usable instant the code would expire at once and codes would be requested
    // without pause; a default lifetime keeps the usual pace.
    if (!Number.isFinite(instante)) return VIDA_CODIGO_SIN_EXPIRACION_MS;
    return Math.min(
      RETRASO_MAXIMO_TEMPORIZADOR_MS,
      Math.max(VIDA_MINIMA_CODIGO_MS, instante - this.reloj()),
    );
  }

  private async sondear(codigo: string): Promise<void> {
    let respuesta: { dspToken: string } | null;
    try {
      respuesta = await this.backend.pollPairingStatus(codigo);
    } catch {
      // Every poll failure waits for the next tick, a refused one included.
      return;
    }
    const estado = this.estado;
    if (estado.status !== "esperando_codigo" || estado.codigo !== codigo) return;
    if (!respuesta?.dspToken) return;
    this.cancelarTemporizadores();
    this.cambiarEstado({ status: "emparejado", dspToken: respuesta.dspToken });
  }

  private expirar(): void {
    this.cancelarExpiracion = null;
    if (this.estado.status !== "esperando_codigo") return;
    this.cancelarTemporizadores();
    this.cambiarEstado({ status: "codigo_expirado" });
  }

  private programarReintento(): void {
    const base = Math.min(REINTENTO_MAXIMO_MS, REINTENTO_INICIAL_MS * 2 ** this.fallosSeguidos);
    this.fallosSeguidos += 1;
    const retraso = Math.round(base * (1 - FRACCION_JITTER * this.aleatorio()));
    this.cancelarReintento?.();
    this.cancelarReintento = this.scheduler.despues(retraso, () => {
      this.cancelarReintento = null;
      this.guardiaCodigo
        .run()
        .catch((error: unknown) => console.warn("Falló requestPairing:", error));
    });
  }

  private detenerReintentos(): void {
    this.cancelarReintento?.();
    this.cancelarReintento = null;
    this.fallosSeguidos = 0;
  }

  private cancelarTemporizadores(): void {
    this.cancelarSondeo?.();
    this.cancelarSondeo = null;
    this.cancelarExpiracion?.();
    this.cancelarExpiracion = null;
  }

  private cambiarEstado(estado: PairingState): void {
    this.estado = estado;
    this.listenersEstado.notify(estado);
  }
}
