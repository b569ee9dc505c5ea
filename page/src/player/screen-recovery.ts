import { isPageEntry, type QueueItem } from "./content-model";
import type { ContentStore } from "./content-store";
import { nextIndex } from "./player-machine";

/** Content-store key of the record of what the screen showed, kept across reloads of the page. */
export const SCREEN_RECOVERY_KEY = "screen-recovery";

/**
 * Why the host loaded the page again on its own: it ended a page that stopped responding, the
 * engine's process died, or the engine used too much memory.
 */
export type PageRecovery = "hang" | "crash" | "memory";

/** What took the page down while an entry was on screen. */
export type PageFault = Exclude<PageRecovery, "memory">;

/** An entry of a queue: its position, and its id to check that the position still holds it. */
export interface EntryRef {
  readonly id: string;
  readonly position: number;
}

/** An entry that took the page down, how it last did and how many times it has. */
export interface HungEntry extends EntryRef {
  readonly reason: PageFault;
  readonly times: number;
}

/** The stored record: the queue it is about, the entry that started last, the hung entries. */
export interface ScreenRecord {
  readonly content: string;
  readonly onScreen: EntryRef | null;
  readonly hung: readonly HungEntry[];
}

/** How a new queue starts. */
export interface QueueStart {
  /** Positions of the entries that hung or crashed the page, each with how many times. */
  readonly hung: ReadonlyMap<number, number>;
  /** Where the queue starts instead of its first playable entry. */
  readonly startAt: number | null;
}

/** The figures the host sends with its memory warning; null when its payload had none. */
export interface EngineMemoryReading {
  readonly usedMiB: number;
  readonly ceilingMiB: number;
}

export interface ScreenRecoveryOptions {
  store: ContentStore;
  /** Loads the page again, telling it to resume (the address with "?recovered=memory"). */
  reloadForMemory: () => void;
  console?: Pick<Console, "log" | "warn">;
}

/** Whether showing the entry runs a web page in a frame, which can spin and freeze the page. */
export function runsFrames(entry: QueueItem): boolean {
  if (isPageEntry(entry)) return entry.widgets.some((widget) => widget.tipo === "web");
  return entry.tipo === "html" || entry.tipo === "url";
}

/** The stored record; fails with a readable message when it is damaged. */
export function parseScreenRecord(bytes: Uint8Array): ScreenRecord {
  const value: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  if (!isObject(value)) throw new Error("se esperaba un objeto");
  const { content, onScreen, hung } = value;
  if (typeof content !== "string") throw new Error("content no es un texto");
  if (onScreen !== null && !isEntryRef(onScreen)) throw new Error("onScreen no es una entrada");
  if (!Array.isArray(hung) || !hung.every(isHungEntry)) {
    throw new Error("hung no es una lista de entradas colgadas");
  }
  return {
    content,
    onScreen: onScreen === null ? null : entryRef(onScreen),
    hung: hung.map(({ id, position, reason, times }) => ({ id, position, reason, times })),
  };
}

export function encodeScreenRecord(record: ScreenRecord): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(JSON.stringify(record)) as Uint8Array<ArrayBuffer>;
}

/**
 * Keeps in the content store which entry the screen shows, so that after the host reloaded a
 * page that hung or crashed, that entry is skipped until the content changes, and after a reload
 * for memory the queue resumes at it. The record is written whole each time an entry starts; the
 * write is posted to the host in that same turn, before a frame of the entry can run a script.
 * `restore` runs once, before the player starts.
 */
export class ScreenRecovery {
  private readonly store: ContentStore;
  private readonly reload: () => void;
  private readonly console: Pick<Console, "log" | "warn">;
  /** What is stored, as far as this page knows: the record it read, then each one it wrote. */
  private record: ScreenRecord | null = null;
  /** The entry on screen when the host reloaded this page, and why; the first queue takes it. */
  private interrupted: { entry: EntryRef; reason: PageRecovery } | null = null;
  private reloadDue = false;
  /** The last queue loaded, for the console's names of its entries. */
  private cola: readonly QueueItem[] = [];

  constructor(options: ScreenRecoveryOptions) {
    this.store = options.store;
    this.reload = options.reloadForMemory;
    this.console = options.console ?? console;
  }

  /**
   * Reads the record. After a hang or a crash the entry it has on screen joins the hung ones;
   * after a memory reload it is where the queue resumes. In any case it is no longer on screen:
   * nothing is, until this page shows an entry. Never fails.
   */
  async restore(reason: PageRecovery | null): Promise<void> {
    const stored = await this.read();
    this.record = stored;
    const onScreen = stored?.onScreen ?? null;
    if (stored === null || onScreen === null) {
      if (reason !== null) {
        this.console.log(`[debug] página recargada (${reason}) sin entrada en pantalla registrada`);
      }
      return;
    }
    let hung = stored.hung;
    if (reason === "hang" || reason === "crash") hung = withHung(hung, onScreen, reason);
    if (reason !== null) this.interrupted = { entry: onScreen, reason };
    this.record = { content: stored.content, onScreen: null, hung };
    await this.write();
  }

  /**
   * A new queue, built from content with this fingerprint: the hung entries recorded for the
   * same content apply to it, and the first queue after a reload starts after the entry that
   * took the page down, or at the one a memory reload was to resume at.
   */
  queueLoaded(fingerprint: string, cola: readonly QueueItem[]): QueueStart {
    const record = this.record;
    const sameContent = record !== null && record.content === fingerprint;
    const hung = sameContent ? record.hung.filter((entry) => holds(cola, entry)) : [];
    this.record = { content: fingerprint, onScreen: null, hung };
    this.cola = cola;
    const positions = new Map(hung.map((entry) => [entry.position, entry.times]));
    for (const entry of hung) {
      this.console.log(
        `[debug] se salta ${describe(cola, entry.position)} hasta que cambie el contenido: ${faultText(entry)}`,
      );
    }

    const interrupted = this.interrupted;
    this.interrupted = null;
    if (interrupted === null) return { hung: positions, startAt: null };
    if (!sameContent || !holds(cola, interrupted.entry)) {
      this.console.log(
        `[debug] página recargada (${interrupted.reason}), pero el contenido cambió: empieza por el principio`,
      );
      return { hung: positions, startAt: null };
    }
    const { position } = interrupted.entry;
    if (interrupted.reason === "memory") {
      this.console.log(
        `[debug] página recargada por memoria: sigue en ${describe(cola, position)}`,
      );
      return { hung: positions, startAt: position };
    }
    const skipped = new Set(positions.keys());
    return { hung: positions, startAt: nextIndex(position, cola.length, skipped) };
  }

  /**
   * The entry at `indice` of the last queue loaded starts being shown. Resolves once the host
   * has the record; never fails (a failed write is logged, and the player goes on).
   */
  entryShown(indice: number, entry: QueueItem): Promise<void> {
    if (this.record === null) return Promise.resolve();
    this.record = { ...this.record, onScreen: { id: entry.id, position: indice } };
    return this.write();
  }

  /** The host's memory warning: the page reloads at the next entry boundary. */
  memoryHigh(reading: EngineMemoryReading | null): void {
    const figures =
      reading === null ? "sin cifras" : `${reading.usedMiB} MiB de ${reading.ceilingMiB} MiB`;
    this.console.log(
      `[debug] el motor usa demasiada memoria (${figures}): la página se recargará al terminar la entrada en pantalla`,
    );
    this.reloadDue = true;
  }

  /** Whether an entry boundary reloads the page. */
  get memoryReloadDue(): boolean {
    return this.reloadDue;
  }

  /**
   * At an entry boundary, with a reload due: records the entry at `indice` as the one on screen,
   * so that the reloaded page resumes at it, and reloads once the host has the record. Answers
   * whether the page is going; when it cannot, the player goes on.
   */
  async reloadAt(indice: number, entry: QueueItem): Promise<boolean> {
    if (!this.reloadDue) return false;
    this.reloadDue = false;
    await this.entryShown(indice, entry);
    this.console.log(
      `[debug] recarga por memoria: la página vuelve en ${describe(this.cola, indice)}`,
    );
    try {
      this.reload();
      return true;
    } catch (error) {
      this.console.warn("Falló recargar la página:", error);
      return false;
    }
  }

  private async read(): Promise<ScreenRecord | null> {
    try {
      const bytes = await this.store.loadFromDisk(SCREEN_RECOVERY_KEY);
      return bytes === null ? null : parseScreenRecord(bytes);
    } catch (error) {
      // A damaged record is replaced by the next write.
      this.console.warn("Falló leer registro de recuperación:", error);
      return null;
    }
  }

  // Posted synchronously: the host's save is asked for before this returns.
  private write(): Promise<void> {
    const failed = (error: unknown) =>
      this.console.warn("Falló guardar registro de recuperación:", error);
    if (this.record === null) return Promise.resolve();
    try {
      return this.store
        .saveToDisk(SCREEN_RECOVERY_KEY, encodeScreenRecord(this.record))
        .then(() => undefined, failed);
    } catch (error) {
      failed(error);
      return Promise.resolve();
    }
  }
}

function withHung(hung: readonly HungEntry[], entry: EntryRef, reason: PageFault): HungEntry[] {
  const same = (other: EntryRef) => other.id === entry.id && other.position === entry.position;
  const times = (hung.find(same)?.times ?? 0) + 1;
  return [
    ...hung.filter((other) => !same(other)),
    { id: entry.id, position: entry.position, reason, times },
  ];
}

function holds(cola: readonly QueueItem[], entry: EntryRef): boolean {
  return cola[entry.position]?.id === entry.id;
}

function describe(cola: readonly QueueItem[], position: number): string {
  const entry = cola[position];
  const name =
    entry === undefined
      ? "?"
      : isPageEntry(entry)
        ? `página ${entry.orden ?? "?"}`
        : entry.nombre || entry.id;
  return `«${name}» (entrada ${position + 1} de ${cola.length})`;
}

function faultText(entry: HungEntry): string {
  const what = entry.reason === "hang" ? "colgó la página" : "hizo caer la página";
  return entry.times === 1 ? what : `${what} (${entry.times} veces)`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isEntryRef(value: unknown): value is EntryRef {
  return (
    isObject(value) &&
    typeof value.id === "string" &&
    typeof value.position === "number" &&
    Number.isInteger(value.position) &&
    value.position >= 0
  );
}

function isHungEntry(value: unknown): value is HungEntry {
  return (
    isObject(value) &&
    isEntryRef(value) &&
    (value.reason === "hang" || value.reason === "crash") &&
    typeof value.times === "number" &&
    Number.isInteger(value.times) &&
    value.times > 0
  );
}

function entryRef({ id, position }: EntryRef): EntryRef {
  return { id, position };
}
