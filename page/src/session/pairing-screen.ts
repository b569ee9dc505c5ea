import { systemClock, type Cancel, type Clock, type Scheduler } from "../common/scheduler";
import { isBackendError } from "./backend-error";
import type { PairingMachine, PairingState } from "./pairing-machine";

/** The document elements the pairing screen drives. */
export interface PairingElements {
  pairingScreen: HTMLElement;
  playerScreen: HTMLElement;
  codigo: HTMLElement;
  codeExpiry: HTMLElement;
  startupError: HTMLElement;
}

/** Finds the pairing screen's elements by their ids; throws when one is missing. */
export function pairingElements(document: Document): PairingElements {
  const find = (id: string): HTMLElement => {
    const element = document.getElementById(id);
    if (!element) throw new Error(`Falta el elemento #${id}`);
    return element;
  };
  return {
    pairingScreen: find("pantalla-emparejamiento"),
    playerScreen: find("pantalla-reproductor"),
    codigo: find("codigo"),
    codeExpiry: find("expiracion-codigo"),
    startupError: find("error-arranque"),
  };
}

export interface PairingScreenOptions {
  /** Asked for a new code after an expiry. */
  machine: Pick<PairingMachine, "start">;
  scheduler: Scheduler;
  /** The session start: shows the player and starts everything that runs on the token. */
  onPaired: (dspToken: string) => void;
  clock?: Clock;
}

const COUNTDOWN_PREFIX = "El código se renueva en ";

/** The pairing screen: the code, its countdown and the start-up error. */
export class PairingScreen {
  private cancelCountdown: Cancel | null = null;
  private readonly clock: Clock;

  constructor(
    private readonly elements: PairingElements,
    private readonly options: PairingScreenOptions,
  ) {
    this.clock = options.clock ?? systemClock;
  }

  /** The state listener to subscribe to the pairing machine; it never throws. */
  readonly onStateChange = (state: PairingState): void => {
    try {
      this.applyState(state);
    } catch (error: unknown) {
      console.error("[debug] EXCEPCIÓN dentro del listener de pairingMachine:", error);
    }
  };

  /** Shows the pairing screen with an empty code and hides the player screen. */
  showPairingScreen(): void {
    const { pairingScreen, playerScreen, codigo } = this.elements;
    pairingScreen.hidden = false;
    playerScreen.hidden = true;
    codigo.textContent = "";
  }

  iniciarCuentaRegresivaExpiracion(expiraEn: Date): void {
    this.detenerCuentaRegresivaExpiracion();
    const instant = expiraEn.getTime();
    // An unreadable expiry has no countdown to show.
    if (!Number.isFinite(instant)) return;
    const element = this.elements.codeExpiry;
    const render = (): void => {
      element.textContent = COUNTDOWN_PREFIX + remainingTimeText(instant - this.clock());
      element.hidden = false;
    };
    render();
    this.cancelCountdown = this.options.scheduler.cada(1000, render);
  }

  /** Cancels the countdown and hides it; its text stays. */
  detenerCuentaRegresivaExpiracion(): void {
    this.cancelCountdown?.();
    this.cancelCountdown = null;
    this.elements.codeExpiry.hidden = true;
  }

  mostrarErrorArranque(error: unknown): void {
    console.error("Error arrancando la app:", error);
    this.showPairingScreen();
    const { startupError } = this.elements;
    startupError.textContent = startupErrorText(error);
    startupError.hidden = false;
  }

  private applyState(state: PairingState): void {
    const { codigo, startupError, pairingScreen, playerScreen } = this.elements;
    if (state.status === "esperando_codigo" || state.status === "codigo_expirado") {
      pairingScreen.hidden = false;
      playerScreen.hidden = true;
      codigo.textContent = state.status === "esperando_codigo" ? state.codigo : "";
    }
    if (state.status === "esperando_codigo") {
      // The code that the machine's retries finally obtained replaces the start-up error.
      startupError.hidden = true;
      this.iniciarCuentaRegresivaExpiracion(state.expiraEn);
    } else {
      this.detenerCuentaRegresivaExpiracion();
    }
    if (state.status === "codigo_expirado") {
      this.options.machine.start().catch((error: unknown) => this.mostrarErrorArranque(error));
    }
    if (state.status === "emparejado") this.options.onPaired(state.dspToken);
  }
}

/** The remaining time as minutes:seconds, rounded up to whole seconds, never below 00:00. */
export function remainingTimeText(remainingMs: number): string {
  const totalSeconds = remainingMs > 0 ? Math.ceil(remainingMs / 1000) : 0;
  const twoDigits = (n: number): string => String(n).padStart(2, "0");
  return `${twoDigits(Math.floor(totalSeconds / 60))}:${twoDigits(totalSeconds % 60)}`;
}

/** "Error: " and the error: a record as compact JSON, anything else as text. */
export function startupErrorText(error: unknown): string {
  return "Error: " + errorText(error);
}

function errorText(error: unknown): string {
  // An Error's JSON is "{}", which says nothing; its text says what happened.
  if (typeof error !== "object" || error === null || error instanceof Error) return String(error);
  const record = isBackendError(error) ? orderedRecord(error) : error;
  try {
    return JSON.stringify(record) ?? String(error);
  } catch {
    return String(error);
  }
}

/** A backend error's members in their fixed order; the transport's failure as an empty object. */
function orderedRecord(error: {
  tipo: string;
  mensaje: string;
  status?: number;
  causa?: unknown;
}): Record<string, unknown> {
  const record: Record<string, unknown> = { tipo: error.tipo, mensaje: error.mensaje };
  if (error.status !== undefined) record.status = error.status;
  if (error.causa !== undefined) record.causa = {};
  return record;
}
