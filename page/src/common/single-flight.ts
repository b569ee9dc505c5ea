/**
 * Runs an asynchronous task at most once at a time: a call made while an earlier one is still
 * running is dropped, not queued.
 */
export class SingleFlight<A extends unknown[] = [], R = void> {
  private corriendo = false;

  constructor(private readonly tarea: (...args: A) => Promise<R>) {}

  /** Whether a call is running now. */
  get ocupado(): boolean {
    return this.corriendo;
  }

  /**
   * Runs the task, or, while an earlier call is running, resolves at once with `undefined`
   * without running it. A failure of the task reaches the caller and ends the flight.
   */
  async run(...args: A): Promise<R | undefined> {
    if (this.corriendo) return undefined;
    this.corriendo = true;
    try {
      return await this.tarea(...args);
    } finally {
      this.corriendo = false;
    }
  }
}
