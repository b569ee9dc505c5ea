// Delays that stop() can cancel, so no injected wait keeps the process alive after stopping.
export class TimerSet {
  #timers = new Set();

  /** Resolves after `ms`; never resolves once cleared (its caller is abandoned with the server). */
  delay(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.#timers.delete(timer);
        resolve();
      }, ms);
      this.#timers.add(timer);
    });
  }

  clear() {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
  }
}
