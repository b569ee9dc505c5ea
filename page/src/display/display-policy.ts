import type { Bytes } from "../player/download";
import { isBackendError } from "../session/backend-error";
import {
  readScreenOff,
  readBrightness,
  readShowConnectionBadge,
  simulatedBrightnessOpacity,
} from "./display-settings";

/** The content-store entry that carries the scheduled switch-off across restarts. */
export const SCHEDULED_OFF_KEY = "horario-pantalla-apagada";

/** The host commands the policy drives. */
export interface DisplayHost {
  setDisplayPower(on: boolean): Promise<void>;
  esModernStandbyOnly(): Promise<boolean>;
  setBrightness(nivel: number): Promise<boolean>;
  preventSleep(on: boolean): Promise<void>;
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Uint8Array | null>;
}

export interface DisplayPolicyOptions {
  host: DisplayHost;
  document: Document;
  pausarReproduccion: () => void;
  reanudarReproduccion: () => void;
  /** Sends one heartbeat at once when the heartbeat runs; does nothing otherwise. */
  enviarHeartbeatAhora: () => void;
}

const warn = (...data: unknown[]) => console.warn(...data);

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
export class DisplayPolicy {
  private apagadoPorHorario = false;
  private preventSleepSolicitado = false;
  private modernStandbyOnly: boolean | null = null;
  private ultimoBrilloAplicado: number | null = null;
  private mostrarBadgeConexion = false;
  private enLinea = true;

  constructor(private readonly options: DisplayPolicyOptions) {}

  /** The assigned-content call with the display settings of each answer taking effect. */
  wrapContentFetch<T>(fetch: (token: string) => Promise<T>): (token: string) => Promise<T> {
    return async (token) => {
      let contenido: T;
      try {
        contenido = await fetch(token);
      } catch (error) {
        console.error("[debug] fetchAssignedContent ERROR", error);
        if (isBackendError(error) && error.tipo === "red") {
          this.enLinea = false;
          this.actualizarBadgeConexion();
        }
        throw error;
      }
      void this.actualizarEstadoPantalla(contenido);
      void this.actualizarBrillo(contenido);
      this.enLinea = true;
      this.mostrarBadgeConexion = readShowConnectionBadge(contenido);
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
  async restoreSavedScreenOff(): Promise<void> {
    this.apagadoPorHorario = await this.leerEstadoPantalla().catch(() => false);
  }

  /** The host's display-state report: a screen woken during a scheduled switch-off goes off again. */
  onDisplayPowerChange(encendida: boolean): void {
    warn("[debug] display-power-changed ←", {
      encendida,
      apagadoPorHorario: this.apagadoPorHorario,
    });
    if (!encendida || !this.apagadoPorHorario) return;
    warn("[debug] wake externo detectado, reforzando apagado");
    this.aplicarEnergiaPantalla(false).catch((error: unknown) =>
      warn("Falló reforzar el apagado:", error),
    );
  }

  async actualizarEstadoPantalla(contenido: unknown): Promise<void> {
    const nuevo = readScreenOff(contenido);
    warn("[debug] actualizarEstadoPantalla", {
      nuevoApagado: nuevo,
      apagadoPorHorarioActual: this.apagadoPorHorario,
    });
    if (nuevo === this.apagadoPorHorario) {
      warn("[debug] actualizarEstadoPantalla — sin cambio real, no hace nada");
      return;
    }
    // The new state is in place before the host switches anything, so the display report that
    // the switch causes is recognised as ours.
    this.apagadoPorHorario = nuevo;
    if (nuevo) {
      this.options.pausarReproduccion();
    } else {
      this.options.reanudarReproduccion();
    }
    this.actualizarPreventSleep();
    try {
      warn("[debug] setDisplayPower →", !nuevo);
      await this.aplicarEnergiaPantalla(!nuevo);
      await this.guardarEstadoPantalla(nuevo);
    } catch (error) {
      warn("Falló setDisplayPower/guardarEstadoPantalla:", error);
    }
    if (!nuevo) this.options.enviarHeartbeatAhora();
  }

  async actualizarBrillo(contenido: unknown): Promise<void> {
    const nivel = readBrightness(contenido);
    if (nivel === this.ultimoBrilloAplicado) return;
    this.ultimoBrilloAplicado = nivel;
    let applied: boolean;
    try {
      applied = await this.options.host.setBrightness(nivel);
    } catch (error) {
      warn("Falló setBrightness:", error);
      applied = false;
    }
    if (!applied) this.aplicarBrilloSimulado(nivel);
  }

  /** Switches the screen on or off: through the host, or with the black cover. */
  async aplicarEnergiaPantalla(encendida: boolean): Promise<void> {
    if (await this.consultarModernStandbyOnly()) {
      this.mostrarApagadoSimulado(encendida);
      return;
    }
    await this.options.host.setDisplayPower(encendida);
  }

  /**
   * Whether switching the display off would suspend the whole machine. Asked of the host the
   * first time it matters; a failed query counts as false for the life of the page.
   */
  async consultarModernStandbyOnly(): Promise<boolean> {
    if (this.modernStandbyOnly === null) {
      const response = await this.options.host.esModernStandbyOnly().catch(() => false);
      this.modernStandbyOnly = response;
      warn("[debug] modernStandbyOnly →", response);
    }
    return this.modernStandbyOnly;
  }

  mostrarApagadoSimulado(encendida: boolean): void {
    const covered = this.element("overlay-apagado-simulado");
    if (covered) covered.hidden = encendida;
  }

  aplicarBrilloSimulado(nivel: number): void {
    const layer = this.element("overlay-brillo");
    if (!layer) return;
    layer.hidden = false;
    layer.style.opacity = String(simulatedBrightnessOpacity(nivel));
  }

  actualizarBadgeConexion(): void {
    const badge = this.element("badge-conexion");
    if (badge) badge.hidden = !(this.mostrarBadgeConexion && !this.enLinea);
  }

  async guardarEstadoPantalla(apagado: boolean): Promise<void> {
    await this.options.host.saveToDisk(
      SCHEDULED_OFF_KEY,
      new TextEncoder().encode(apagado ? "1" : "0"),
    );
  }

  async leerEstadoPantalla(): Promise<boolean> {
    const saved = await this.options.host.loadFromDisk(SCHEDULED_OFF_KEY);
    return saved !== null && new TextDecoder().decode(saved) === "1";
  }

  private actualizarPreventSleep(): void {
    this.options.host
      .preventSleep(this.preventSleepSolicitado && !this.apagadoPorHorario)
      .catch((error: unknown) => warn("Falló preventSleep:", error));
  }

  private element(id: string): HTMLElement | null {
    return this.options.document.getElementById(id);
  }
}
