/**
 * Runs an asynchronous task at most once at a time: a call made while an earlier one is still
 * running is dropped, not queued.
 */
export class SingleFlight<A extends unknown[] = [], R = void> {
  private running = false;

  constructor(private readonly task: (...args: A) => Promise<R>) {}

  /** Whether a call is running now. */
  get busy(): boolean {
    return this.running;
  }

  /**
   * Runs the task, or, while an earlier call is running, resolves at once with `undefined`
   * without running it. A failure of the task reaches the caller and ends the flight.
   */
  async run(...args: A): Promise<R | undefined> {
    if (this.running) return undefined;
    this.running = true;
    try {
      return await this.task(...args);
    } finally {
      this.running = false;
    }
  }
}
