import { ListenerSet } from "../common/listener-set";
import { systemClock, type Cancel, type Clock, type Scheduler } from "../common/scheduler";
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
export type PairingBackend = Pick<BackendClient, "requestPairing" | "pollPairingStatus">;

/** Any error record; only its `tipo` is read. */
export interface ErrorRecord {
  readonly tipo: string;
}

export type PairingStateListener = (state: PairingState) => unknown;
export type UnauthorizedListener = () => unknown;

export const POLL_INTERVAL_MS = 5000;
/** Expiry timer of a code whose expiry cannot be read. */
export const CODE_LIFE_WITHOUT_EXPIRY_MS = 10 * 60_000;
export const INITIAL_RETRY_MS = 5000;
export const MAX_RETRY_MS = 60_000;
/** Up to this share of each retry delay is taken off at random. */
export const JITTER_FRACTION = 0.25;
// The engine's timers fire at once beyond this delay, which would expire a far-off code at once.
const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;
/**
 * A code lives at least this long on screen. A device whose clock runs ahead of the backend's
 * by more than a code's lifetime receives codes that are already past their expiry; without a
 * floor it would ask for codes back to back, as fast as the backend answers.
 */
export const MIN_CODE_LIFE_MS = 30_000;

export interface PairingMachineOptions {
  /** Defaults to 5000 ms. */
  pollIntervalMs?: number;
  /** The device's clock, for the expiry delay. */
  clock?: Clock;
  /** Uniform in [0, 1); spreads the retries of many screens that lost the network together. */
  random?: () => number;
}

/**
 * Pairs the device by a short code, or adopts a stored token, and is the single place where a
 * refused token turns into unpairing.
 */
export class PairingMachine {
  private state: PairingState = { status: "sin_emparejar" };
  private readonly stateListeners = new ListenerSet<PairingState>();
  private readonly unauthorizedListeners = new ListenerSet<void>();
  private readonly codeGuard = new SingleFlight(() => this.requestCode());
  private cancelPoll: Cancel | null = null;
  private cancelExpiry: Cancel | null = null;
  private cancelRetry: Cancel | null = null;
  private failuresInARow = 0;
  private readonly pollIntervalMs: number;
  private readonly clock: Clock;
  private readonly random: () => number;

  constructor(
    private readonly backend: PairingBackend,
    private readonly scheduler: Scheduler,
    options: PairingMachineOptions = {},
  ) {
    this.pollIntervalMs = options.pollIntervalMs ?? POLL_INTERVAL_MS;
    this.clock = options.clock ?? systemClock;
    this.random = options.random ?? Math.random;
  }

  getState(): PairingState {
    return this.state;
  }

  onStateChanged(listener: PairingStateListener): () => void {
    return this.stateListeners.subscribe(listener);
  }

  onUnauthorized(listener: UnauthorizedListener): () => void {
    return this.unauthorizedListeners.subscribe(() => listener());
  }

  /**
   * Adopts a non-empty token, or requests a code. Rejects with the failure of the code request;
   * the machine then keeps requesting with a growing delay until a code arrives.
   */
  async start(token?: string | null): Promise<void> {
    const { status } = this.state;
    if (status === "esperando_codigo" || status === "emparejado") return;
    if (token) {
      this.stopRetries();
      this.changeState({ status: "emparejado", dspToken: token });
      return;
    }
    if (this.codeGuard.busy) return;
    // A new start begins a fresh series of retries.
    this.stopRetries();
    await this.codeGuard.run();
  }

  /** Only "autenticacion" while paired has an effect. */
  notificarError(error: ErrorRecord): void {
    if (error.tipo !== "autenticacion" || this.state.status !== "emparejado") return;
    this.changeState({ status: "sin_emparejar" });
    this.unauthorizedListeners.notify();
  }

  private async requestCode(): Promise<void> {
    let response: PairingCode;
    try {
      response = await this.backend.requestPairing();
    } catch (error: unknown) {
      if (this.state.status !== "emparejado") this.scheduleRetry();
      throw error;
    }
    // A token adopted while the request was out wins over the late code.
    if (this.state.status === "emparejado") return;
    this.showCode(response);
  }

  private showCode({ codigo, expiraEn }: PairingCode): void {
    this.cancelTimers();
    // A fresh poll guard per code: a poll of an old code still waiting never blocks this one.
    const guard = new SingleFlight((c: string) => this.poll(c));
    this.changeState({ status: "esperando_codigo", codigo, expiraEn });
    this.cancelPoll = this.scheduler.cada(this.pollIntervalMs, () => {
      void guard.run(codigo);
    });
    this.cancelExpiry = this.scheduler.despues(this.expiryDelay(expiraEn), () => this.expire());
  }

  private expiryDelay(expiraEn: Date): number {
    const instant = expiraEn.getTime();
    // Without a usable instant the code would expire at once and codes would be requested
    // without pause; a default lifetime keeps the usual pace.
    if (!Number.isFinite(instant)) return CODE_LIFE_WITHOUT_EXPIRY_MS;
    return Math.min(MAX_TIMER_DELAY_MS, Math.max(MIN_CODE_LIFE_MS, instant - this.clock()));
  }

  private async poll(codigo: string): Promise<void> {
    let response: { dspToken: string } | null;
    try {
      response = await this.backend.pollPairingStatus(codigo);
    } catch {
      // Every poll failure waits for the next tick, a refused one included.
      return;
    }
    const state = this.state;
    if (state.status !== "esperando_codigo" || state.codigo !== codigo) return;
    if (!response?.dspToken) return;
    this.cancelTimers();
    this.changeState({ status: "emparejado", dspToken: response.dspToken });
  }

  private expire(): void {
    this.cancelExpiry = null;
    if (this.state.status !== "esperando_codigo") return;
    this.cancelTimers();
    this.changeState({ status: "codigo_expirado" });
  }

  private scheduleRetry(): void {
    const base = Math.min(MAX_RETRY_MS, INITIAL_RETRY_MS * 2 ** this.failuresInARow);
    this.failuresInARow += 1;
    const delay = Math.round(base * (1 - JITTER_FRACTION * this.random()));
    this.cancelRetry?.();
    this.cancelRetry = this.scheduler.despues(delay, () => {
      this.cancelRetry = null;
      this.codeGuard.run().catch((error: unknown) => console.warn("Falló requestPairing:", error));
    });
  }

  private stopRetries(): void {
    this.cancelRetry?.();
    this.cancelRetry = null;
    this.failuresInARow = 0;
  }

  private cancelTimers(): void {
    this.cancelPoll?.();
    this.cancelPoll = null;
    this.cancelExpiry?.();
    this.cancelExpiry = null;
  }

  private changeState(state: PairingState): void {
    this.state = state;
    this.stateListeners.notify(state);
  }
}
