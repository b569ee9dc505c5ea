import { ListenerSet } from "../common/listener-set";
import type { Cancel, Scheduler } from "../common/scheduler";
import { SingleFlight } from "../common/single-flight";
import { isBackendError, type BackendError } from "../session/backend-error";
import {
  withFingerprint,
  hasChangeBetween,
  needsRequeueBetween,
  type FingerprintedResponse,
} from "./change-detection";

/** The part of the backend client the watcher uses. */
export interface ContentSource {
  fetchAssignedContent(token: string): Promise<unknown>;
}

/** Called with the new answer and whether the change needs a new play queue. */
export type ChangeListener = (response: unknown, requiereReencolar: boolean) => unknown;
export type ErrorListener = (error: BackendError) => unknown;

export const CHECK_INTERVAL_MS = 60_000;

interface Change {
  response: unknown;
  requiereReencolar: boolean;
}

/** Polls the assigned content and tells its subscribers when it changed. */
export class ContentUpdateWatcher {
  private readonly changes = new ListenerSet<Change>();
  private readonly errors = new ListenerSet<BackendError>();
  private readonly guard = new SingleFlight(() => this.runCheck());
  private cancelTick: Cancel | null = null;
  private base: FingerprintedResponse | null = null;

  constructor(
    private readonly backend: ContentSource,
    private readonly scheduler: Scheduler,
    private readonly token: string,
    private readonly intervalMs: number = CHECK_INTERVAL_MS,
  ) {}

  /** Starts the periodic check and checks at once; does nothing when already started. */
  start(): void {
    if (this.cancelTick !== null) return;
    this.cancelTick = this.scheduler.cada(this.intervalMs, () => this.forzarChequeo());
    this.forzarChequeo();
  }

  /** Cancels the periodic check; a running check completes and the baseline stays. */
  stop(): void {
    this.cancelTick?.();
    this.cancelTick = null;
  }

  onChanged(listener: ChangeListener): () => void {
    return this.changes.subscribe(({ response, requiereReencolar }) =>
      listener(response, requiereReencolar),
    );
  }

  onError(listener: ErrorListener): () => void {
    return this.errors.subscribe(listener);
  }

  /**
   * Takes `response` as the answer the next one is compared with, unless the backend has
   * answered already: the content a player shows from its store after starting offline, so
   * that what changed meanwhile is announced once the backend answers again.
   */
  adoptBaseline(response: unknown): void {
    if (this.base !== null) return;
    try {
      this.base = withFingerprint(response);
    } catch {
      // Nothing to compare with: the first answer becomes the baseline, as without a store.
    }
  }

  /** Checks now, unless a check is already running. Nobody awaits it. */
  forzarChequeo(): void {
    this.check().catch((error: unknown) => console.warn("Falló forzarChequeo:", error));
  }

  /** Checks now, unless a check is already running; resolves when this call is done. */
  async check(): Promise<void> {
    await this.guard.run();
  }

  private async runCheck(): Promise<void> {
    let response: unknown;
    try {
      response = await this.backend.fetchAssignedContent(this.token);
    } catch (error: unknown) {
      const record = asBackendError(error);
      // Being offline is expected and changes nothing.
      if (record.tipo !== "red") this.errors.notify(record);
      return;
    }
    let latest: FingerprintedResponse;
    try {
      latest = withFingerprint(response);
    } catch {
      // A malformed answer cannot be compared; the last good one stays the baseline.
      return;
    }
    const previous = this.base;
    const change: Change | null =
      previous !== null && hasChangeBetween(previous, latest)
        ? { response, requiereReencolar: needsRequeueBetween(previous, latest) }
        : null;
    this.base = latest;
    if (change !== null) this.changes.notify(change);
  }
}

/** Failures that are not backend records still reach the error listeners, as server errors. */
function asBackendError(error: unknown): BackendError {
  if (isBackendError(error)) return error;
  return {
    tipo: "servidor",
    mensaje: error instanceof Error ? error.message : String(error),
  };
}
