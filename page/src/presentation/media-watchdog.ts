import type { Cancelar, Reloj, Scheduler } from "../common/scheduler";

/** A single video or audio that makes no progress for this long has stalled. */
export const SIN_PROGRESO_MS = 15_000;

export interface OpcionesVigilancia {
  medio: HTMLMediaElement;
  scheduler: Scheduler;
  reloj: Reloj;
  /** Paused by the display policy: the watch starts at the resume. */
  pausada: boolean;
  /** Called once, at the first failure; `reprodujo`: the media had made progress before it. */
  alFallar: (reprodujo: boolean) => void;
}

/**
 * Watches the single video or audio item on screen for what would otherwise keep an unattended
 * screen on it for good: an error of the element, a refused play(), or no progress for
 * `SIN_PROGRESO_MS` while it should be playing. A pause by the display policy is not a stall.
 */
export class VigilanciaDeMedio {
  private readonly medio: HTMLMediaElement;
  private readonly scheduler: Scheduler;
  private readonly reloj: Reloj;
  private readonly alFallar: (reprodujo: boolean) => void;
  private readonly oyentes = new AbortController();
  private cancelarEstancamiento: Cancelar | null = null;
  private activa = true;
  private pausada: boolean;
  private ultimoTiempo: number;
  private reprodujo = false;
  private inicio: number | null = null;

  constructor(opciones: OpcionesVigilancia) {
    this.medio = opciones.medio;
    this.scheduler = opciones.scheduler;
    this.reloj = opciones.reloj;
    this.alFallar = opciones.alFallar;
    this.pausada = opciones.pausada;
    this.ultimoTiempo = this.medio.currentTime;
    const { signal } = this.oyentes;
    this.medio.addEventListener("timeupdate", () => this.alActualizarTiempo(), { signal });
    // A new source resets the error: an event left over from the previous one finds none.
    const alError = () => {
      if (this.medio.error !== null) this.fallar();
    };
    this.medio.addEventListener("error", alError, { signal });
    // An item that reached its end is no longer ours to watch.
    this.medio.addEventListener("ended", () => this.detener(), { signal });
    if (!this.pausada) this.arrancar();
  }

  /** When the media was first meant to play; null while that waits for a resume. */
  get inicioMs(): number | null {
    return this.inicio;
  }

  /** A play() that was refused; one interrupted by a pause or a new source is not a failure. */
  rechazo(error: unknown): void {
    if (!esInterrupcion(error)) this.fallar();
  }

  pausar(): void {
    this.pausada = true;
    this.cancelarTemporizador();
  }

  /** The time spent paused does not count towards a stall. */
  reanudar(): void {
    if (!this.pausada) return;
    this.pausada = false;
    if (this.activa) this.arrancar();
  }

  detener(): void {
    this.activa = false;
    this.oyentes.abort();
    this.cancelarTemporizador();
  }

  private arrancar(): void {
    this.inicio ??= this.reloj();
    this.armarEstancamiento();
  }

  private alActualizarTiempo(): void {
    const tiempo = this.medio.currentTime;
    if (tiempo === this.ultimoTiempo) return;
    this.ultimoTiempo = tiempo;
    this.reprodujo = true;
    if (!this.pausada) this.armarEstancamiento();
  }

  private armarEstancamiento(): void {
    this.cancelarTemporizador();
    const cancelar = this.scheduler.despues(SIN_PROGRESO_MS, () => {
      if (this.cancelarEstancamiento === cancelar) this.cancelarEstancamiento = null;
      this.fallar();
    });
    this.cancelarEstancamiento = cancelar;
  }

  private cancelarTemporizador(): void {
    this.cancelarEstancamiento?.();
    this.cancelarEstancamiento = null;
  }

  private fallar(): void {
    if (!this.activa) return;
    this.detener();
    this.alFallar(this.reprodujo);
  }
}

function esInterrupcion(error: unknown): boolean {
  return (
    typeof error === "object" &&
    error !== null &&
    (error as { name?: unknown }).name === "AbortError"
  );
}
