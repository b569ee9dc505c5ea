import type { Cancelar } from "../common/scheduler";
import type { QueueItem } from "../player/content-model";
import type { PlayerState } from "../player/player-machine";

// The parts of a device session beyond its core (token, watcher, player). Each one is optional:
// the session runs without it, and plugs it in at its fixed place when present.

/** The running heartbeat of one session. */
export interface Heartbeat {
  detener(): void;
  /** Sends one at once (the page became visible). */
  enviarAhora(): void;
}

/** The realtime channel of one session. */
export interface CanalTiempoReal {
  emitirPlayback(payload: unknown): void;
  cerrar(): void;
}

/** Turns player states into the now-playing payloads the realtime channel sends. */
export interface SeguidorReproduccionActual {
  /** The payload to send for this state, or null when there is nothing new. */
  procesarCambioDeEstado(estado: PlayerState): unknown;
  reiniciar(): void;
}

export interface PiezasDeSesion {
  iniciarHeartbeat?: (token: string) => Heartbeat;
  iniciarSondeoDeComandos?: (token: string) => Cancelar;
  abrirTiempoReal?: (token: string) => CanalTiempoReal;
  seguidorReproduccionActual?: SeguidorReproduccionActual;
  /** Shows each player state on screen. */
  presentar?: (estado: PlayerState) => void;
  /** Makes the entry that plays next ready ahead of its turn; null lets go of it. */
  prepararSiguiente?: (entrada: QueueItem | null) => void;
  /** Stops what the presentation still plays once the session is gone. */
  detenerPresentacion?: () => void;
}
