/** Cancels a scheduled task; calling it again does nothing. */
export type Cancelar = () => void;

/** Timers behind an interface, so components run on a fake clock in tests. */
export interface Scheduler {
  /** Runs `fn` every `ms` milliseconds. */
  cada(ms: number, fn: () => void): Cancelar;
  /** Runs `fn` once after `ms` milliseconds. */
  despues(ms: number, fn: () => void): Cancelar;
}

/** Milliseconds since the Unix epoch. */
export type Reloj = () => number;

export const relojDelSistema: Reloj = () => Date.now();

/** The engine's own timers. */
export class SchedulerDelMotor implements Scheduler {
  cada(ms: number, fn: () => void): Cancelar {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  }

  despues(ms: number, fn: () => void): Cancelar {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  }
}
