import type { ContentStore } from "../player/content-store";
import type { PlaybackEvent } from "./backend-client";
import { isBackendError } from "./backend-error";

/** Content-store key of the proof of play the backend has not taken yet. */
export const PENDING_PLAYBACK_KEY = "reproducciones-pendientes";

/** Events kept at most; beyond it the oldest go. */
export const PENDING_EVENT_LIMIT = 10_000;

/** Sends one batch; resolves to the answer's HTTP status, fails with a `BackendError`. */
export interface PlaybackSender {
  reportPlayback(token: string, eventos: readonly PlaybackEvent[]): Promise<number>;
}

/** What became of one send: the backend has it, refused it as malformed, or it is tried again. */
export type DeliveryOutcome = "taken" | "refused" | "kept";

// Too many requests and request time-outs are refusals of the moment, not of the batch.
const TRANSIENT_STATUSES = new Set([408, 429]);

function outcomeOfStatus(status: number): DeliveryOutcome {
  if (status >= 200 && status < 300) return "taken";
  if (status >= 400 && status < 500 && !TRANSIENT_STATUSES.has(status)) return "refused";
  return "kept";
}

/**
 * A send's outcome from its answer status or its failure. Network and server errors and a refused
 * token keep the batch; a 2xx whose body could not be read still means the backend took it.
 */
export function deliveryOutcome(answer: { status: number } | { error: unknown }): DeliveryOutcome {
  if ("status" in answer) return outcomeOfStatus(answer.status);
  const { error } = answer;
  if (isBackendError(error) && error.tipo === "servidor" && error.status !== undefined) {
    return outcomeOfStatus(error.status);
  }
  return "kept";
}

function isPlaybackEvent(value: unknown): value is PlaybackEvent {
  if (typeof value !== "object" || value === null) return false;
  const { mulUuid, inicio, fin, duracionSeg } = value as Record<string, unknown>;
  return (
    typeof mulUuid === "string" &&
    typeof inicio === "string" &&
    typeof fin === "string" &&
    typeof duracionSeg === "number" &&
    Number.isFinite(duracionSeg)
  );
}

/** The stored batches, oldest first; fails with a readable message when the entry is damaged. */
export function parsePendingBatches(bytes: Uint8Array): PlaybackEvent[][] {
  const value: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  if (!Array.isArray(value)) throw new Error("se esperaba una lista de lotes");
  return value.map((lote: unknown, index) => {
    const eventos: unknown =
      typeof lote === "object" && lote !== null ? (lote as { eventos?: unknown }).eventos : null;
    if (!Array.isArray(eventos) || eventos.length === 0 || !eventos.every(isPlaybackEvent)) {
      throw new Error(`el lote ${index} no es una lista de eventos válidos`);
    }
    return eventos.map(({ mulUuid, inicio, fin, duracionSeg }) => ({
      mulUuid,
      inicio,
      fin,
      duracionSeg,
    }));
  });
}

/** One report's events; an object of its own, so a send in flight finds it again. */
interface Batch {
  eventos: readonly PlaybackEvent[];
}

export interface PlaybackOutboxOptions {
  store: ContentStore;
  client: PlaybackSender;
  console?: Pick<Console, "warn">;
}

/**
 * Proof of play on its way to the backend. Each batch is written to the content store before it
 * is sent and removed once the backend has taken it, so a crash or a kill at any point loses
 * nothing; a batch reaches the backend twice only when the backend took it and the player never
 * learnt so. Batches go out oldest first, one at a time, with the session's token. Store writes
 * run one at a time, each writing the whole queue as it stands.
 */
export class PlaybackOutbox {
  private token: string | null = null;
  private generation = 0;
  private loaded = false;
  private batches: Batch[] = [];
  private revision = 0;
  private writtenRevision = 0;
  private writes: Promise<void> = Promise.resolve();
  private sending = false;
  private sendAgain = false;
  private readonly console: Pick<Console, "warn">;

  constructor(private readonly options: PlaybackOutboxOptions) {
    this.console = options.console ?? console;
  }

  /** Session start: the batches this device left pending are read back, then sent. */
  open(token: string): void {
    this.generation += 1;
    this.token = token;
    this.loaded = false;
    this.batches = [];
    const generation = this.generation;
    this.writes = this.writes.then(() => this.load(generation));
    void this.resend();
  }

  /**
   * Unlinking: the old device's batches go, and reports made with its token are ignored from
   * now on. Resolves once the store no longer holds them; never fails.
   */
  discard(): Promise<void> {
    this.generation += 1;
    this.token = null;
    this.batches = [];
    return this.persist();
  }

  /**
   * Keeps one batch behind those waiting and sends what waits. Resolves once the batch is
   * written; never fails. A batch of another token than the open session's is ignored.
   */
  report(token: string, eventos: readonly PlaybackEvent[]): Promise<void> {
    if (token !== this.token || eventos.length === 0) return Promise.resolve();
    this.batches.push({ eventos: [...eventos] });
    this.enforceLimit();
    const written = this.persist();
    void this.resend();
    return written;
  }

  /** Sends the waiting batches, oldest first, until one fails. Never fails. */
  async resend(): Promise<void> {
    if (this.sending) {
      this.sendAgain = true;
      return;
    }
    this.sending = true;
    try {
      do {
        await this.sendWaiting();
      } while (this.sendAgain);
    } finally {
      this.sending = false;
    }
  }

  private async sendWaiting(): Promise<void> {
    for (;;) {
      // The head goes out only once it is on disk, after the stored batches were read back.
      await this.writesSettled();
      const { token, generation } = this;
      const head = this.batches[0];
      // Calls made up to here are served by this pass; a later one asks for another.
      this.sendAgain = false;
      if (token === null || !this.loaded || head === undefined) return;

      const outcome = await this.options.client.reportPlayback(token, head.eventos).then(
        (status) => deliveryOutcome({ status }),
        (error: unknown) => deliveryOutcome({ error }),
      );
      if (generation !== this.generation) return;
      if (outcome === "kept") return;
      if (outcome === "refused") {
        this.console.warn(
          `[debug] reproducciones rechazadas por el backend, se descartan ${head.eventos.length} eventos`,
        );
      }
      // The limit may have dropped the head meanwhile.
      this.batches = this.batches.filter((batch) => batch !== head);
      void this.persist();
    }
  }

  /** Waits until no write is queued, including those queued while waiting. */
  private async writesSettled(): Promise<void> {
    let awaited: Promise<void>;
    do {
      awaited = this.writes;
      await awaited;
    } while (awaited !== this.writes);
  }

  private async load(generation: number): Promise<void> {
    let stored: Batch[] = [];
    try {
      const bytes = await this.options.store.loadFromDisk(PENDING_PLAYBACK_KEY);
      if (bytes !== null) {
        stored = parsePendingBatches(bytes).map((eventos) => ({ eventos }));
      }
    } catch (error) {
      // A damaged entry is overwritten by the next write.
      this.console.warn("Falló leer reproducciones pendientes:", error);
    }
    if (generation !== this.generation) return;
    this.loaded = true;
    // Reports made while the store was read come after what it held.
    this.batches = [...stored, ...this.batches];
    if (this.enforceLimit()) void this.persist();
  }

  /** Drops the oldest events beyond the limit; tells whether any went. */
  private enforceLimit(): boolean {
    const total = this.batches.reduce((sum, batch) => sum + batch.eventos.length, 0);
    const excess = total - PENDING_EVENT_LIMIT;
    if (excess <= 0) return false;
    let left = excess;
    while (left > 0) {
      const oldest = this.batches[0]!;
      if (oldest.eventos.length <= left) {
        left -= oldest.eventos.length;
        this.batches.shift();
      } else {
        // Trimmed in place: a send of it in flight still removes it once taken.
        oldest.eventos = oldest.eventos.slice(left);
        left = 0;
      }
    }
    this.console.warn(
      `[debug] reproducciones pendientes: se descartan los ${excess} eventos más antiguos (límite ${PENDING_EVENT_LIMIT})`,
    );
    return true;
  }

  /** Queues a write of the whole queue; one already queued behind it makes it unnecessary. */
  private persist(): Promise<void> {
    const wanted = ++this.revision;
    this.writes = this.writes.then(async () => {
      if (this.writtenRevision >= wanted) return;
      const revision = this.revision;
      try {
        await this.options.store.saveToDisk(PENDING_PLAYBACK_KEY, encode(this.batches));
      } catch (error) {
        // The batches stay in memory and are still sent.
        this.console.warn("Falló guardar reproducciones pendientes:", error);
      }
      this.writtenRevision = Math.max(this.writtenRevision, revision);
    });
    return this.writes;
  }
}

// An empty value is how the store clears a key.
function encode(batches: readonly Batch[]): Uint8Array<ArrayBuffer> {
  if (batches.length === 0) return new Uint8Array(0);
  return new TextEncoder().encode(
    JSON.stringify(batches.map(({ eventos }) => ({ eventos }))),
  ) as Uint8Array<ArrayBuffer>;
}
