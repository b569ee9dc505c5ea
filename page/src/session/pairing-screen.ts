import { relojDelSistema, type Cancelar, type Reloj, type Scheduler } from "../common/scheduler";
import { esBackendError } from "./backend-error";
import type { PairingMachine, PairingState } from "./pairing-machine";

/** The document elements the pairing screen drives. */
export interface ElementosEmparejamiento {
  pantallaEmparejamiento: HTMLElement;
  pantallaReproductor: HTMLElement;
  codigo: HTMLElement;
  expiracionCodigo: HTMLElement;
  errorArranque: HTMLElement;
}

/** Finds the pairing screen's elements by their ids; throws when one is missing. */
export function elementosEmparejamiento(documento: Document): ElementosEmparejamiento {
  const buscar = (id: string): HTMLElement => {
    const elemento = documento.getElementById(id);
    if (!elemento) throw new Error(`Falta el elemento #${id}`);
    return elemento;
  };
  return {
    pantallaEmparejamiento: buscar("pantalla-emparejamiento"),
    pantallaReproductor: buscar("pantalla-reproductor"),
    codigo: buscar("codigo"),
    expiracionCodigo: buscar("expiracion-codigo"),
    errorArranque: buscar("error-arranque"),
  };
}

export interface OpcionesPantallaEmparejamiento {
  /** Asked for a new code after an expiry. */
  maquina: Pick<PairingMachine, "start">;
  scheduler: Scheduler;
  /** The session start: shows the player and starts everything that runs on the token. */
  alEmparejar: (dspToken: string) => void;
  reloj?: Reloj;
}

const PREFIJO_CUENTA_REGRESIVA = "El código se renueva en ";

/** The pairing screen: the code, its countdown and the start-up error. */
export class PantallaEmparejamiento {
  private cancelarCuentaRegresiva: Cancelar | null = null;
  private readonly reloj: Reloj;

  constructor(
    private readonly elementos: ElementosEmparejamiento,
    private readonly opciones: OpcionesPantallaEmparejamiento,
  ) {
    this.reloj = opciones.reloj ?? relojDelSistema;
  }

  /** The state listener to subscribe to the pairing machine; it never throws. */
  readonly alCambiarEstado = (estado: PairingState): void => {
    try {
      this.aplicarEstado(estado);
    } catch (error: unknown) {
      console.error("[debug] EXCEPCIÓN dentro del listener de pairingMachine:", error);
    }
  };

  /** Shows the pairing screen with an empty code and hides the player screen. */
  mostrarPantallaEmparejamiento(): void {
    const { pantallaEmparejamiento, pantallaReproductor, codigo } = this.elementos;
    pantallaEmparejamiento.hidden = false;
    pantallaReproductor.hidden = true;
    codigo.textContent = "";
  }

  iniciarCuentaRegresivaExpiracion(expiraEn: Date): void {
    this.detenerCuentaRegresivaExpiracion();
    const instante = expiraEn.getTime();
    // An unreadable expiry has no countdown to show.
    if (!Number.isFinite(instante)) return;
    const elemento = this.elementos.expiracionCodigo;
    const renderizar = (): void => {
      elemento.textContent =
        PREFIJO_CUENTA_REGRESIVA + textoTiempoRestante(instante - this.reloj());
      elemento.hidden = false;
    };
    renderizar();
    this.cancelarCuentaRegresiva = this.opciones.scheduler.cada(1000, renderizar);
  }

  /** Cancels the countdown and hides it; its text stays. */
  detenerCuentaRegresivaExpiracion(): void {
    this.cancelarCuentaRegresiva?.();
    this.cancelarCuentaRegresiva = null;
    this.elementos.expiracionCodigo.hidden = true;
  }

  mostrarErrorArranque(error: unknown): void {
    console.error("Error arrancando la app:", error);
    this.mostrarPantallaEmparejamiento();
    const { errorArranque } = this.elementos;
    errorArranque.textContent = textoErrorArranque(error);
    errorArranque.hidden = false;
  }

  private aplicarEstado(estado: PairingState): void {
    const { codigo, errorArranque, pantallaEmparejamiento, pantallaReproductor } = this.elementos;
    if (estado.status === "esperando_codigo" || estado.status === "codigo_expirado") {
      pantallaEmparejamiento.hidden = false;
      pantallaReproductor.hidden = true;
      codigo.textContent = estado.status === "esperando_codigo" ? estado.codigo : "";
    }
    if (estado.status === "esperando_codigo") {
      // The code that the machine's retries finally obtained replaces the start-up error.
      errorArranque.hidden = true;
      this.iniciarCuentaRegresivaExpiracion(estado.expiraEn);
    } else {
      this.detenerCuentaRegresivaExpiracion();
    }
    if (estado.status === "codigo_expirado") {
      this.opciones.maquina.start().catch((error: unknown) => this.mostrarErrorArranque(error));
    }
    if (estado.status === "emparejado") this.opciones.alEmparejar(estado.dspToken);
  }
}

/** The remaining time as minutes:seconds, rounded up to whole seconds, never below 00:00. */
export function textoTiempoRestante(restanteMs: number): string {
  const totalSeg = restanteMs > 0 ? Math.ceil(restanteMs / 1000) : 0;
  const dos = (n: number): string => String(n).padStart(2, "0");
  return `${dos(Math.floor(totalSeg / 60))}:${dos(totalSeg % 60)}`;
}

/** "Error: " and the error: a record as compact JSON, anything else as text. */
export function textoErrorArranque(error: unknown): string {
  return "Error: " + textoDelError(error);
}

function textoDelError(error: unknown): string {
  // An Error's JSON is "{}", which says nothing; its text says what happened.
  if (typeof error !== "object" || error === null || error instanceof Error) return String(error);
  const registro = esBackendError(error) ? registroOrdenado(error) : error;
  try {
    return JSON.stringify(registro) ?? String(error);
  } catch {
    return String(error);
  }
}

/** A backend error's members in their fixed order; the transport's failure as an empty object. */
function registroOrdenado(error: {
  tipo: string;
  mensaje: string;
  status?: number;
  causa?: unknown;
}): Record<string, unknown> {
  const registro: Record<string, unknown> = { tipo: error.tipo, mensaje: error.mensaje };
  if (error.status !== undefined) registro.status = error.status;
  if (error.causa !== undefined) registro.causa = {};
  return registro;
}
