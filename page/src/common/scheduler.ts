/** Cancels a scheduled task; calling it again does nothing. */
export type Cancel = () => void;

/** Timers behind an interface, so components run on a fake clock in tests. */
export interface Scheduler {
  /** Runs `fn` every `ms` milliseconds. */
  cada(ms: number, fn: () => void): Cancel;
  /** Runs `fn` once after `ms` milliseconds. */
  despues(ms: number, fn: () => void): Cancel;
}

/** Milliseconds since the Unix epoch. */
export type Clock = () => number;

export const systemClock: Clock = () => Date.now();

/** The engine's own timers. */
export class TimerScheduler implements Scheduler {
  cada(ms: number, fn: () => void): Cancel {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  }

  despues(ms: number, fn: () => void): Cancel {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  }
}
