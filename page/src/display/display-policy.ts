import type { Bytes } from "../player/download";
import { esBackendError } from "../session/backend-error";
import {
  leerApagado,
  leerBrillo,
  leerMostrarBadgeConexion,
  opacidadDeBrilloSimulado,
} from "./display-settings";

/** The content-store entry that carries the scheduled switch-off across restarts. */
export const CLAVE_APAGADO_POR_HORARIO = "horario-pantalla-apagada";

/** The host commands the policy drives. */
export interface HostDePantalla {
  setDisplayPower(on: boolean): Promise<void>;
  esModernStandbyOnly(): Promise<boolean>;
  setBrightness(nivel: number): Promise<boolean>;
  preventSleep(on: boolean): Promise<void>;
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Uint8Array | null>;
}

export interface OpcionesPoliticaDePantalla {
  host: HostDePantalla;
  documento: Document;
  pausarReproduccion: () => void;
  reanudarReproduccion: () => void;
  /** Sends one heartbeat at once when the heartbeat runs; does nothing otherwise. */
  enviarHeartbeatAhora: () => void;
}

const avisar = (...datos: unknown[]) => console.warn(...datos);

/**
 * Turns the display settings of every content answer into actions: the scheduled switch-off
 * (host display power, or a black cover where that would suspend the whole machine), sleep
 * prevention shared with the player, brightness with software dimming as the fallback, and the
 * connection badge. It has no timer of its own: it acts on content answers, on the player's
 * sleep requests, on the host's display-state reports and once at start-up.
 *
 * Every decision (comparisons and state updates) happens synchronously when its cause arrives,
 * before any host call, so quick successive answers are compared in order and acted on once.
 */
export class PoliticaDePantalla {
  private apagadoPorHorario = false;
  private preventSleepSolicitado = false;
  private modernStandbyOnly: boolean | null = null;
  private ultimoBrilloAplicado: number | null = null;
  private mostrarBadgeConexion = false;
  private enLinea = true;

  constructor(private readonly opciones: OpcionesPoliticaDePantalla) {}

  /** The assigned-content call with the display settings of each answer taking effect. */
  envolverContenido<T>(fetch: (token: string) => Promise<T>): (token: string) => Promise<T> {
    return async (token) => {
      let contenido: T;
      try {
        contenido = await fetch(token);
      } catch (error) {
        console.error("[debug] fetchAssignedContent ERROR", error);
        if (esBackendError(error) && error.tipo === "red") {
          this.enLinea = false;
          this.actualizarBadgeConexion();
        }
        throw error;
      }
      void this.actualizarEstadoPantalla(contenido);
      void this.actualizarBrillo(contenido);
      this.enLinea = true;
      this.mostrarBadgeConexion = leerMostrarBadgeConexion(contenido);
      this.actualizarBadgeConexion();
      return contenido;
    };
  }

  /** The player's sleep request; the schedule's switch-off overrides it. Never fails. */
  async preventSleep(on: boolean): Promise<void> {
    this.preventSleepSolicitado = on;
    this.actualizarPreventSleep();
  }

  /** Takes the persisted switch-off back without acting on it; an unreadable flag means on. */
  async restaurarApagadoGuardado(): Promise<void> {
    this.apagadoPorHorario = await this.leerEstadoPantalla().catch(() => false);
  }

  /** The host's display-state report: a screen woken during a scheduled switch-off goes off again. */
  alCambiarEnergiaPantalla(encendida: boolean): void {
    avisar("[debug] display-power-changed ←", {
      encendida,
      apagadoPorHorario: this.apagadoPorHorario,
    });
    if (!encendida || !this.apagadoPorHorario) return;
    avisar("[debug] wake externo detectado, reforzando apagado");
    this.aplicarEnergiaPantalla(false).catch((error: unknown) =>
      avisar("Falló reforzar el apagado:", error),
    );
  }

  async actualizarEstadoPantalla(contenido: unknown): Promise<void> {
    const nuevo = leerApagado(contenido);
    avisar("[debug] actualizarEstadoPantalla", {
      nuevoApagado: nuevo,
      apagadoPorHorarioActual: this.apagadoPorHorario,
    });
    if (nuevo === this.apagadoPorHorario) {
      avisar("[debug] actualizarEstadoPantalla — sin cambio real, no hace nada");
      return;
    }
    // The new state is in place before the host switches anything, so the display report that
    // the switch causes is recognised as ours.
    this.apagadoPorHorario = nuevo;
    if (nuevo) {
      this.opciones.pausarReproduccion();
    } else {
      this.opciones.reanudarReproduccion();
    }
    this.actualizarPreventSleep();
    try {
      avisar("[debug] setDisplayPower →", !nuevo);
      await this.aplicarEnergiaPantalla(!nuevo);
      await this.guardarEstadoPantalla(nuevo);
    } catch (error) {
      avisar("Falló setDisplayPower/guardarEstadoPantalla:", error);
    }
    if (!nuevo) this.opciones.enviarHeartbeatAhora();
  }

  async actualizarBrillo(contenido: unknown): Promise<void> {
    const nivel = leerBrillo(contenido);
    if (nivel === this.ultimoBrilloAplicado) return;
    this.ultimoBrilloAplicado = nivel;
    let aplicado: boolean;
    try {
      aplicado = await this.opciones.host.setBrightness(nivel);
    } catch (error) {
      avisar("Falló setBrightness:", error);
      aplicado = false;
    }
    if (!aplicado) this.aplicarBrilloSimulado(nivel);
  }

  /** Switches the screen on or off: through the host, or with the black cover. */
  async aplicarEnergiaPantalla(encendida: boolean): Promise<void> {
    if (await this.consultarModernStandbyOnly()) {
      this.mostrarApagadoSimulado(encendida);
      return;
    }
    await this.opciones.host.setDisplayPower(encendida);
  }

  /**
   * Whether switching the display off would suspend the whole machine. Asked of the host the
   * first time it matters; a failed query counts as false for the life of the page.
   */
  async consultarModernStandbyOnly(): Promise<boolean> {
    if (this.modernStandbyOnly === null) {
      const respuesta = await this.opciones.host.esModernStandbyOnly().catch(() => false);
      this.modernStandbyOnly = respuesta;
      avisar("[debug] modernStandbyOnly →", respuesta);
    }
    return this.modernStandbyOnly;
  }

  mostrarApagadoSimulado(encendida: boolean): void {
    const cubierta = this.elemento("overlay-apagado-simulado");
    if (cubierta) cubierta.hidden = encendida;
  }

  aplicarBrilloSimulado(nivel: number): void {
    const capa = this.elemento("overlay-brillo");
    if (!capa) return;
    capa.hidden = false;
    capa.style.opacity = String(opacidadDeBrilloSimulado(nivel));
  }

  actualizarBadgeConexion(): void {
    const badge = this.elemento("badge-conexion");
    if (badge) badge.hidden = !(this.mostrarBadgeConexion && !this.enLinea);
  }

  async guardarEstadoPantalla(apagado: boolean): Promise<void> {
    await this.opciones.host.saveToDisk(
      CLAVE_APAGADO_POR_HORARIO,
      new TextEncoder().encode(apagado ? "1" : "0"),
    );
  }

  async leerEstadoPantalla(): Promise<boolean> {
    const guardado = await this.opciones.host.loadFromDisk(CLAVE_APAGADO_POR_HORARIO);
    return guardado !== null && new TextDecoder().decode(guardado) === "1";
  }

  private actualizarPreventSleep(): void {
    this.opciones.host
      .preventSleep(this.preventSleepSolicitado && !this.apagadoPorHorario)
      .catch((error: unknown) => avisar("Falló preventSleep:", error));
  }

  private elemento(id: string): HTMLElement | null {
    return this.opciones.documento.getElementById(id);
  }
}
