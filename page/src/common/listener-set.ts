/** A subscriber; what it returns is ignored, and a rejected promise is swallowed. */
export type Listener<T> = (value: T) => unknown;

/** Subscribers kept in subscription order. */
export class ListenerSet<T> {
  // One record per subscription, so the same function subscribed twice is called twice.
  private readonly subscriptions = new Set<{ readonly listener: Listener<T> }>();

  get size(): number {
    return this.subscriptions.size;
  }

  /** Adds a subscriber; returns the function that removes it (calling it again does nothing). */
  subscribe(listener: Listener<T>): () => void {
    const subscription = { listener };
    this.subscriptions.add(subscription);
    return () => {
      this.subscriptions.delete(subscription);
    };
  }

  /**
   * Calls every subscriber synchronously, in subscription order, with the value. One subscriber's
   * failure neither stops the others nor reaches the notifier. Subscribers removed during the
   * round are skipped; those added during it wait for the next one.
   */
  notify(value: T): void {
    for (const subscription of [...this.subscriptions]) {
      if (!this.subscriptions.has(subscription)) continue;
      try {
        const result = subscription.listener(value);
        if (isPromise(result)) result.then(undefined, () => undefined);
      } catch {
        // A subscriber's failure is its own business.
      }
    }
  }

  clear(): void {
    this.subscriptions.clear();
  }
}

function isPromise(value: unknown): value is PromiseLike<unknown> {
  return (
    (typeof value === "object" || typeof value === "function") &&
    value !== null &&
    typeof (value as { then?: unknown }).then === "function"
  );
}
