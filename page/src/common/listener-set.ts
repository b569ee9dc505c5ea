/** A subscriber; what it returns is ignored, and a rejected promise is swallowed. */
export type Listener<T> = (valor: T) => unknown;

/** Subscribers kept in subscription order. */
export class ListenerSet<T> {
  // One record per subscription, so the same function subscribed twice is called twice.
  private readonly suscripciones = new Set<{ readonly listener: Listener<T> }>();

  get size(): number {
    return this.suscripciones.size;
  }

  /** Adds a subscriber; returns the function that removes it (calling it again does nothing). */
  subscribe(listener: Listener<T>): () => void {
    const suscripcion = { listener };
    this.suscripciones.add(suscripcion);
    return () => {
      this.suscripciones.delete(suscripcion);
    };
  }

  /**
   * Calls every subscriber synchronously, in subscription order, with the value. One subscriber's
   * failure neither stops the others nor reaches the notifier. Subscribers removed during the
   * round are skipped; those added during it wait for the next one.
   */
  notify(valor: T): void {
    for (const suscripcion of [...this.suscripciones]) {
      if (!this.suscripciones.has(suscripcion)) continue;
      try {
        const resultado = suscripcion.listener(valor);
        if (esPromesa(resultado)) resultado.then(undefined, () => undefined);
      } catch {
        // A subscriber's failure is its own business.
      }
    }
  }

  clear(): void {
    this.suscripciones.clear();
  }
}

function esPromesa(valor: unknown): valor is PromiseLike<unknown> {
  return (
    (typeof valor === "object" || typeof valor === "function") &&
    valor !== null &&
    typeof (valor as { then?: unknown }).then === "function"
  );
}
