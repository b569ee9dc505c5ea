import { ListenerSet, type Listener } from "../common/listener-set";
import {
  systemClock,
  TimerScheduler,
  type Cancel,
  type Clock,
  type Scheduler,
} from "../common/scheduler";
import { SingleFlight } from "../common/single-flight";
import { isoText } from "../common/iso-time";
import type { BackendClient, PlaybackEvent } from "../session/backend-client";
import { isBackendError } from "../session/backend-error";
import {
  DEFAULT_VIEW_SETTINGS,
  archivosDeEntrada,
  isPageEntry,
  normalizarContenido,
  widgetsConMediaDistinta,
  type ViewSettings,
  type NormalizedContent,
  type QueueItem,
} from "./content-model";
import type { ContentUpdateWatcher } from "./content-update-watcher";
import { IDLE_LIMIT_MS } from "./download";
import type { FileDownloader } from "./media-download";
import {
  LAST_CONTENT_KEY,
  storedResponse,
  StoreCleanup,
  type CleanableStore,
} from "./store-cleanup";
import { MediaCache, type FileOutcome } from "./media-cache";
import type { StoredMedia } from "./stored-media";
import { queueFingerprint } from "./change-detection";
import { runsFrames, type QueueStart, type ScreenRecovery } from "./screen-recovery";

// ---------------------------------------------------------------------------------------------
// The published state.

export type PlayerPhase =
  | "arrancando"
  | "pidiendo_contenido"
  | "descargando"
  | "error_descarga"
  | "reproduciendo"
  | "sin_contenido"
  | "detenido";

export interface DownloadProgressState {
  readonly bytesDescargados: number;
  readonly bytesTotales: number | null;
  readonly conexionLenta: boolean;
}

/** Replaced whole on every change; only the queue entries' `rutaLocal` is written in place. */
export interface PlayerState extends Readonly<ViewSettings> {
  readonly fase: PlayerPhase;
  readonly cola: readonly QueueItem[];
  readonly indice: number;
  readonly intentosDescarga: number;
  readonly actualizacionPendiente: boolean;
  /** ISO 8601 in UTC with milliseconds; set on every entry into "reproduciendo". */
  readonly inicioReproduccion: string | null;
  readonly progresoDescarga: DownloadProgressState | null;
  readonly contenidoFallaCronicamente: boolean;
}

export const INITIAL_STATE: PlayerState = Object.freeze({
  fase: "arrancando",
  cola: [],
  indice: 0,
  intentosDescarga: 0,
  actualizacionPendiente: false,
  inicioReproduccion: null,
  ...DEFAULT_VIEW_SETTINGS,
  progresoDescarga: null,
  contenidoFallaCronicamente: false,
});

/**
 * Why the entry on screen ended: "failed" when its media could not play at all, which is not
 * proof of play.
 */
export type ItemEndReason = "played" | "failed";

// ---------------------------------------------------------------------------------------------
// Collaborators, as far as the machine uses them.

export type PlayerBackend = Pick<BackendClient, "fetchAssignedContent" | "reportSync"> & {
  /** Takes one batch of proof of play; keeping it until the backend has it is not the player's. */
  reportPlayback(token: string, eventos: readonly PlaybackEvent[]): Promise<void>;
};

export type ContentWatcher = Pick<
  ContentUpdateWatcher,
  "onChanged" | "start" | "stop" | "adoptBaseline"
>;

export interface PlayerPlatform extends CleanableStore {
  enterKiosk(): Promise<void>;
  preventSleep(on: boolean): Promise<void>;
}

/** The record of the entry on screen, kept across reloads of the page. */
export type RecoveryRecord = Pick<
  ScreenRecovery,
  "queueLoaded" | "entryShown" | "memoryReloadDue" | "reloadAt"
>;

export interface PlayerMachineOptions {
  backendClient: PlayerBackend;
  contentUpdates: ContentWatcher;
  nativePlatform: PlayerPlatform;
  storedMedia: StoredMedia;
  /** Downloads a media file into the content store. */
  descargarArchivo: FileDownloader;
  /** Without it, nothing is recorded and every queue starts whole at its first entry. */
  screenRecovery?: RecoveryRecord;
  scheduler?: Scheduler;
  clock?: Clock;
}

// ---------------------------------------------------------------------------------------------
// Constants and decisions.

const ATTEMPT_LIMIT = 3;
const CHRONIC_PAUSE_MS = 60_000;
const CHRONIC_ROUNDS = 2;

/** The one error type of the player; raised when an entry's preparation runs out of time. */
export class ItemTimeoutError extends Error {
  override readonly name = "ItemTimeoutError";

  constructor(readonly limitMs: number) {
    super(`Procesamiento del item excedió el límite de ${limitMs}ms`);
  }
}

/** Time allowed to prepare an entry: every file beyond the first gets its own download limit. */
export function preparationLimitMs(files: number): number {
  return 360_000 + 300_000 * Math.max(files - 1, 0);
}

/** Delay before retrying an entry that has failed `attempts` times (0 counts as 1). */
export function retryDelayMs(attempts: number): number {
  if (attempts <= 1) return 5_000;
  if (attempts === 2) return 10_000;
  if (attempts === 3) return 20_000;
  return 30_000;
}

/** The first index after `indice`, cyclically, that is not skipped; the plain next one when all are. */
export function nextIndex(indice: number, length: number, skipped: ReadonlySet<number>): number {
  if (length <= 0) return 0;
  for (let step = 1; step <= length; step += 1) {
    const candidate = (indice + step) % length;
    if (!skipped.has(candidate)) return candidate;
  }
  return (indice + 1) % length;
}

export interface ChronicCounters {
  readonly advances: number;
  readonly rounds: number;
}

export interface AdvanceDecision {
  readonly next: number;
  readonly counters: ChronicCounters;
  /** Whether the advance waits and marks the content as failing chronically. */
  readonly chronic: boolean;
}

/** Where an advance goes, and the bookkeeping that detects a queue that keeps failing as a whole. */
export function decideAdvance(
  indice: number,
  length: number,
  skipped: ReadonlySet<number>,
  counters: ChronicCounters,
): AdvanceDecision {
  const allSkipped = length > 0 && skipped.size >= length;
  let updated: ChronicCounters = { advances: 0, rounds: 0 };
  if (allSkipped) {
    const advances = counters.advances + 1;
    updated =
      advances >= length
        ? { advances: 0, rounds: counters.rounds + 1 }
        : { advances, rounds: counters.rounds };
  }
  return {
    next: nextIndex(indice, length, skipped),
    counters: updated,
    chronic: allSkipped && updated.rounds >= CHRONIC_ROUNDS,
  };
}

/** One event per media file of the entry that stopped being shown, all with the same times. */
export function playbackEvents(
  entry: QueueItem | undefined,
  inicioReproduccion: string | null,
  nowMs: number,
): PlaybackEvent[] {
  if (entry === undefined) return [];
  const fin = isoText(nowMs);
  const inicio = inicioReproduccion ?? fin;
  const duracionSeg = Math.max(0, Math.round((Date.parse(fin) - Date.parse(inicio)) / 1000));
  const ids = isPageEntry(entry)
    ? widgetsConMediaDistinta(entry).map((widget) => widget.mediaId)
    : [entry.id];
  return ids.map((mulUuid) => ({ mulUuid, inicio, fin, duracionSeg }));
}

const VIEW_SETTING_KEYS = [
  "transicion",
  "transicionMs",
  "orientacion",
  "modoAjuste",
  "mostrarBadgeConexion",
  "mostrarBadgeVersion",
] as const satisfies readonly (keyof ViewSettings)[];

function settingsOf(source: ViewSettings): ViewSettings {
  const {
    transicion,
    transicionMs,
    orientacion,
    modoAjuste,
    mostrarBadgeConexion,
    mostrarBadgeVersion,
  } = source;
  return {
    transicion,
    transicionMs,
    orientacion,
    modoAjuste,
    mostrarBadgeConexion,
    mostrarBadgeVersion,
  };
}

/**
 * The display settings of a change notification: the answer's, and where the answer has none
 * (absent or null) the ones in use.
 */
export function settingsWithFallback(response: unknown, current: ViewSettings): ViewSettings {
  const raw: Record<string, unknown> = { ...settingsOf(current) };
  if (typeof response === "object" && response !== null) {
    for (const key of VIEW_SETTING_KEYS) {
      const value: unknown = (response as Record<string, unknown>)[key];
      if (value !== undefined && value !== null) raw[key] = value;
    }
  }
  // Normalising reads each value the same way a fetched answer is read.
  return settingsOf(normalizarContenido(raw));
}

/**
 * Settles like `work`, or fails with `ItemTimeoutError` when the limit passes first. A limit that
 * passes while `stillWorking` holds starts again: work that is making progress is no failure.
 */
export function withTimeLimit<T>(
  work: Promise<T>,
  limitMs: number,
  scheduler: Scheduler,
  stillWorking: () => boolean = () => false,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let cancel: Cancel;
    const arm = (): void => {
      cancel = scheduler.despues(limitMs, () => {
        if (stillWorking()) arm();
        else reject(new ItemTimeoutError(limitMs));
      });
    };
    arm();
    work.then(
      (value) => {
        cancel();
        resolve(value);
      },
      (error: unknown) => {
        cancel();
        reject(error);
      },
    );
  });
}

/**
 * One `SingleFlight` per generation: a chain made stale by a requeue may run on until its download
 * ends, and must not keep the current generation's item end or retry out.
 */
class GenerationGuard {
  private readonly guards = new Map<number, SingleFlight<[() => Promise<void>]>>();

  async run(generacion: number, step: () => Promise<void>): Promise<void> {
    let guard = this.guards.get(generacion);
    if (guard === undefined) {
      guard = new SingleFlight((task: () => Promise<void>) => task());
      this.guards.set(generacion, guard);
    }
    try {
      await guard.run(step);
    } finally {
      if (!guard.busy && this.guards.get(generacion) === guard) {
        this.guards.delete(generacion);
      }
    }
  }
}

function warnFailure(operation: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operation}:`, error);
}

// ---------------------------------------------------------------------------------------------
// The machine.

/** Fetches the assigned content and plays its queue in an endless loop. */
export class PlayerMachine {
  private readonly backend: PlayerBackend;
  private readonly watcher: ContentWatcher;
  private readonly platform: PlayerPlatform;
  private readonly scheduler: Scheduler;
  private readonly clock: Clock;
  private readonly cache: MediaCache;
  private readonly cleanup: StoreCleanup;
  private readonly subscribers = new ListenerSet<PlayerState>();
  private readonly nextSubscribers = new ListenerSet<QueueItem | null>();
  /** Whether the last word to those subscribers was an entry, which a null then withdraws. */
  private nextAnnounced = false;

  private state: PlayerState = INITIAL_STATE;
  /** Set at the first moment of a stop, so work running during its wait already sees it. */
  private stopped = false;
  private generacion = 0;
  private readonly skipped = new Set<number>();
  /** The skipped entries that hung or crashed the page, with how many times each did. */
  private hung: ReadonlyMap<number, number> = new Map();
  private counters: ChronicCounters = { advances: 0, rounds: 0 };
  private cancelRetry: Cancel | null = null;
  private cancelPace: Cancel | null = null;
  private readonly recovery: RecoveryRecord | null;
  private sleepPrevented = false;
  private readonly fetchGuard = new SingleFlight(() => this.fetchStep());
  private readonly itemEndGuard = new GenerationGuard();
  private readonly retryGuard = new GenerationGuard();
  private unsubscribeChanges: (() => void) | null = null;
  /**
   * The queue whose content load still owes its clean-up of the store. Kept by identity, not by
   * generation: an entry's time-out starts a new generation within the same load.
   */
  private cleanupPending: readonly QueueItem[] | null = null;

  constructor(
    options: PlayerMachineOptions,
    private readonly token: string,
  ) {
    this.backend = options.backendClient;
    this.watcher = options.contentUpdates;
    this.platform = options.nativePlatform;
    this.scheduler = options.scheduler ?? new TimerScheduler();
    this.clock = options.clock ?? systemClock;
    this.cache = new MediaCache({
      storedMedia: options.storedMedia,
      descargarArchivo: options.descargarArchivo,
      onStored: () => this.cleanIfAllStored(),
      onRefused: () => this.cleanIfAllStored(),
    });
    this.cleanup = new StoreCleanup(options.nativePlatform);
    this.recovery = options.screenRecovery ?? null;
  }

  getState(): PlayerState {
    return this.state;
  }

  onStateChanged(listener: Listener<PlayerState>): () => void {
    return this.subscribers.subscribe(listener);
  }

  /**
   * Told the entry that follows the one on screen once all its files play from local URLs, so
   * that it can be made ready ahead of its turn; told null whenever that entry is no longer
   * known to be ready (a new one is being prefetched, the queue changed, the player stopped).
   */
  onNextPrepared(listener: Listener<QueueItem | null>): () => void {
    return this.nextSubscribers.subscribe(listener);
  }

  /** Completes once kiosk mode was asked for and the first content load has run. */
  async start(): Promise<void> {
    if (!this.isIn("arrancando")) return;
    this.publish({ fase: "pidiendo_contenido" });
    this.unsubscribeChanges = this.watcher.onChanged((response, requiereReencolar) =>
      this.onChange(response, requiereReencolar),
    );
    this.watcher.start();
    const kiosk = this.platform.enterKiosk().catch(() => undefined);
    try {
      await this.loadContent();
    } finally {
      await kiosk;
    }
  }

  async itemTermino(reason: ItemEndReason = "played"): Promise<void> {
    if (!this.isIn("reproduciendo")) return;
    await this.itemEndGuard.run(this.generacion, async () => {
      const reported = reason === "played" ? this.reportPlay() : Promise.resolve();
      if (await this.reloadForMemory(reported, () => this.nextInLoop())) return;
      if (await this.loadIfPending()) return;
      await this.advance();
    });
  }

  async saltarAPagina(orden: number): Promise<void> {
    if (!this.isIn("reproduciendo")) return;
    await this.itemEndGuard.run(this.generacion, async () => {
      const reported = this.reportPlay();
      const target = this.state.cola.findIndex(
        (entry) => isPageEntry(entry) && entry.orden === orden,
      );
      const next = () => (target < 0 ? this.nextInLoop() : target);
      if (await this.reloadForMemory(reported, next)) return;
      if (await this.loadIfPending()) return;
      if (target < 0) {
        await this.advance();
        return;
      }
      this.publishNewStep({ indice: target, fase: "descargando" });
      await this.prepareWithLimit();
    });
  }

  /** Runs without the entry's time limit: each download keeps its own limits. */
  async reintentarDescarga(): Promise<void> {
    if (!this.isIn("error_descarga")) return;
    this.cancelRetryTimer();
    const generacion = this.generacion;
    await this.retryGuard.run(generacion, async () => {
      const entry = this.state.cola[this.state.indice];
      if (entry === undefined) return;
      await this.concludePreparation(await this.obtainFiles(entry, generacion), generacion);
    });
  }

  /** Final; a second call does nothing. */
  async detenerPorPerdidaAutorizacion(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    this.watcher.stop();
    this.unsubscribeChanges?.();
    this.unsubscribeChanges = null;
    this.cancelRetryTimer();
    this.cancelPacing();
    this.cancelarPrecargaSiguiente();
    this.cache.cancelarCalentamiento();
    await this.askPreventSleep(false);
    this.sleepPrevented = false;
    this.publish({ fase: "detenido" });
  }

  // -------------------------------------------------------------------------------------------
  // Content.

  private async loadContent(): Promise<void> {
    for (;;) {
      const again = await this.fetchGuard.run();
      // Another load is fetching; it prepares what it finds.
      if (again === undefined) return;
      if (!again) break;
    }
    if (this.state.fase === "descargando") await this.prepareWithLimit();
  }

  /** True only when a change that needs a new queue arrived during a load that came out empty. */
  private async fetchStep(): Promise<boolean> {
    const generacion = this.generacion;
    const previousSettings = settingsOf(this.state);
    let contenido: NormalizedContent | null;
    let response: unknown;
    try {
      response = await this.backend.fetchAssignedContent(this.token);
      if (!this.isCurrent(generacion)) return false;
      contenido = normalizarContenido(response);
      await this.saveLastContent(response);
    } catch (error) {
      if (isBackendError(error) && error.tipo === "autenticacion") {
        await this.detenerPorPerdidaAutorizacion();
        return false;
      }
      if (!this.isCurrent(generacion)) return false;
      const stored = await this.readLastContent();
      contenido = stored?.contenido ?? null;
      response = stored?.response;
    }
    if (!this.isCurrent(generacion)) return false;

    const version = contenido?.versionRecibida;
    if (version !== undefined && version !== null) {
      await this.backend.reportSync(this.token, version, true).catch(() => undefined);
      if (!this.isCurrent(generacion)) return false;
    }

    const cola = contenido?.items ?? [];
    const settings = contenido ? settingsOf(contenido) : previousSettings;
    if (cola.length === 0) {
      await this.askPreventSleep(false);
      this.sleepPrevented = false;
      if (!this.isCurrent(generacion)) return false;
      const pending = this.state.actualizacionPendiente;
      this.resetSkips();
      this.cache.cancelarCalentamiento();
      this.publishNewStep({
        ...settings,
        fase: "sin_contenido",
        cola,
        indice: 0,
        actualizacionPendiente: false,
      });
      this.releaseUnusedMedia(cola);
      this.markCleanupDue();
      return pending;
    }

    this.resetSkips();
    const start = this.recovery?.queueLoaded(queueFingerprint(response), cola) ?? null;
    const indice = this.applyQueueStart(start, cola.length);
    this.publishNewStep({ ...settings, fase: "descargando", cola, indice });
    this.releaseUnusedMedia(cola);
    this.markCleanupDue();
    this.cache.calentarCola(cola, (indice) => this.skipped.has(indice));
    return false;
  }

  /** Each content load cleans the store once, when every file of its queue is stored. */
  private markCleanupDue(): void {
    this.cleanupPending = this.state.cola;
    this.cleanIfAllStored();
  }

  /**
   * Entries the player has given up on do not hold the clean-up back: their ids are kept
   * anyway, and their files may never come. Nor do files the store refused: the clean-up may be
   * what makes room for them.
   */
  private cleanIfAllStored(): void {
    const cola = this.cleanupPending;
    const inPlay = (): boolean => cola === this.state.cola && !this.stopped;
    if (cola === null || !inPlay()) return;
    const missing = cola.some(
      (entry, indice) =>
        !this.skipped.has(indice) &&
        archivosDeEntrada(entry).some(
          (file) => !this.cache.isStored(file.id) && !this.cache.isRefused(file.id),
        ),
    );
    if (missing) return;
    this.cleanupPending = null;
    this.cleanup
      .clean(cola, inPlay)
      .then((kept) => {
        if (kept) this.cache.forgetStoredExcept(kept);
      })
      .catch(warnFailure("limpiarAlmacen"));
  }

  /** Media of past queues would otherwise stay in memory for the life of the player. */
  private releaseUnusedMedia(cola: readonly QueueItem[]): void {
    this.cancelarPrecargaSiguiente();
    this.cache.releaseUnused(cola);
  }

  private async saveLastContent(response: unknown): Promise<void> {
    try {
      const bytes = new TextEncoder().encode(JSON.stringify(response));
      await this.platform.saveToDisk(LAST_CONTENT_KEY, bytes);
    } catch {
      // The previous copy stays; it is only a fallback.
    }
  }

  /** None when nothing is stored; fails when the stored answer cannot be read as content. */
  private async readLastContent(): Promise<{
    contenido: NormalizedContent;
    response: unknown;
  } | null> {
    let bytes: Uint8Array | null;
    try {
      bytes = await this.platform.loadFromDisk(LAST_CONTENT_KEY);
    } catch {
      return null;
    }
    if (bytes === null) return null;
    const response = storedResponse(bytes);
    const contenido = normalizarContenido(response);
    // What plays now is what the next answer of the backend is compared with.
    this.watcher.adoptBaseline(response);
    return { contenido, response };
  }

  private resetSkips(): void {
    this.skipped.clear();
    this.hung = new Map();
    this.counters = { advances: 0, rounds: 0 };
  }

  /** Hung entries are skipped like failed ones; answers the index the queue starts at. */
  private applyQueueStart(start: QueueStart | null, length: number): number {
    if (start === null) return 0;
    this.hung = start.hung;
    for (const indice of start.hung.keys()) this.skipped.add(indice);
    return start.startAt ?? nextIndex(length - 1, length, this.skipped);
  }

  private onChange(response: unknown, requiereReencolar: boolean): void {
    const settings = settingsWithFallback(response, this.state);
    if (!requiereReencolar) {
      this.publish(settings);
      return;
    }
    switch (this.state.fase) {
      case "descargando":
      case "error_descarga":
      case "reproduciendo":
        this.generacion += 1;
        this.cancelRetryTimer();
        this.cancelPacing();
        this.cancelarPrecargaSiguiente();
        this.cache.cancelarCalentamiento();
        this.publish({ ...settings, actualizacionPendiente: false, fase: "pidiendo_contenido" });
        this.loadContent().catch(warnFailure("cargarContenido"));
        return;
      case "pidiendo_contenido":
        this.publish({ ...settings, actualizacionPendiente: true });
        return;
      case "sin_contenido":
        this.publish({ fase: "pidiendo_contenido" });
        this.loadContent().catch(warnFailure("cargarContenido"));
        return;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Walking the queue.

  /** `paced`: the caller has already waited before this attempt. */
  private async prepareWithLimit(paced = false): Promise<void> {
    const generacion = this.generacion;
    if (!paced && !(await this.paceHungAttempt(generacion))) return;
    const entry = this.state.cola[this.state.indice];
    if (entry === undefined) return;
    const limitMs = preparationLimitMs(archivosDeEntrada(entry).length);
    let lastBytesAt = Number.NEGATIVE_INFINITY;
    // Bytes within the idle limit: the downloads are receiving, so the screen keeps loading.
    const receiving = (): boolean => this.clock() - lastBytesAt < IDLE_LIMIT_MS;
    let result: FileOutcome;
    try {
      result = await withTimeLimit(
        this.obtainFiles(entry, generacion, () => (lastBytesAt = this.clock())),
        limitMs,
        this.scheduler,
        receiving,
      );
    } catch (error) {
      if (!(error instanceof ItemTimeoutError)) throw error;
      if (!this.isCurrent(generacion)) return;
      // The preparation runs on, but its late results are dropped.
      this.generacion += 1;
      await this.attemptFailed();
      return;
    }
    await this.concludePreparation(result, generacion);
  }

  /** Makes every file of the entry playable; "ready" only while still current. */
  private async obtainFiles(
    entry: QueueItem,
    generacion: number,
    onBytes: () => void = () => undefined,
  ): Promise<FileOutcome> {
    const isCurrent = (): boolean => this.isCurrent(generacion);
    for (const file of archivosDeEntrada(entry)) {
      const result = await this.cache.obtenerArchivo(
        entry,
        file,
        isCurrent,
        (bytesDescargados, bytesTotales, conexionLenta) => {
          onBytes();
          this.publish({
            progresoDescarga: { bytesDescargados, bytesTotales, conexionLenta },
          });
        },
      );
      if (result !== "ready") return result;
    }
    return isCurrent() ? "ready" : "stale";
  }

  private async concludePreparation(result: FileOutcome, generacion: number): Promise<void> {
    if (!this.isCurrent(generacion)) return;
    if (result === "ready") await this.enterPlaying(generacion);
    else if (result === "failed") await this.attemptFailed();
  }

  private async attemptFailed(): Promise<void> {
    const attempts = this.state.intentosDescarga + 1;
    if (attempts >= ATTEMPT_LIMIT) {
      this.skipped.add(this.state.indice);
      this.cleanIfAllStored();
      await this.advance();
      return;
    }
    this.publish({ intentosDescarga: attempts, fase: "error_descarga", progresoDescarga: null });
    this.armRetry();
  }

  private armRetry(): void {
    this.cancelRetryTimer();
    this.cancelRetry = this.scheduler.despues(retryDelayMs(this.state.intentosDescarga), () => {
      this.cancelRetry = null;
      this.reintentarDescarga().catch(warnFailure("reintentarDescarga"));
    });
  }

  private cancelRetryTimer(): void {
    this.cancelRetry?.();
    this.cancelRetry = null;
  }

  private async enterPlaying(generacion: number): Promise<void> {
    const { cola: shown, indice: shownAt } = this.state;
    const entry = shown[shownAt];
    if (entry !== undefined && this.recovery !== null) {
      const recorded = this.recovery.entryShown(shownAt, entry);
      // The write may wait behind a media file's on the way to the host: a frame that might
      // freeze the page starts only once the host knows it is on screen.
      if (runsFrames(entry)) {
        await recorded;
        if (!this.isCurrent(generacion)) return;
      }
    }
    this.publishNewStep({
      fase: "reproduciendo",
      inicioReproduccion: isoText(this.clock()),
    });
    const { cola, indice } = this.state;
    const next = cola[nextIndex(indice, cola.length, this.skipped)];
    if (next !== undefined) this.precargarSiguiente(next);
    if (this.sleepPrevented) return;
    await this.askPreventSleep(true);
    this.sleepPrevented = true;
    if (this.stopped) {
      await this.askPreventSleep(false);
      this.sleepPrevented = false;
    }
  }

  private async advance(): Promise<void> {
    const { cola, indice } = this.state;
    const decision = decideAdvance(indice, cola.length, this.skipped, this.counters);
    this.counters = decision.counters;
    const generacion = this.generacion;
    this.publishNewStep({
      indice: decision.next,
      fase: "descargando",
      contenidoFallaCronicamente: decision.chronic,
    });
    if (decision.chronic) {
      await new Promise<void>((ready) => this.scheduler.despues(CHRONIC_PAUSE_MS, ready));
      if (!this.isCurrent(generacion)) return;
    }
    await this.prepareWithLimit(decision.chronic);
  }

  /** Where the loop goes after the entry on screen. */
  private nextInLoop(): number {
    const { cola, indice } = this.state;
    return nextIndex(indice, cola.length, this.skipped);
  }

  /**
   * An entry boundary with a memory reload due: once the proof of play of the entry that ended
   * is kept, the page reloads to resume at the entry that was next. Answers whether it does.
   */
  private async reloadForMemory(reported: Promise<void>, next: () => number): Promise<boolean> {
    const recovery = this.recovery;
    if (recovery === null || !recovery.memoryReloadDue) return false;
    const indice = next();
    const entry = this.state.cola[indice];
    if (entry === undefined) return false;
    await reported;
    return recovery.reloadAt(indice, entry);
  }

  /**
   * While every entry is skipped, one that hung or crashed the page would take it down again at
   * once: each attempt waits first, the longer the more often it did, so that a page that keeps
   * going down is reloaded at a steady pace rather than in a tight loop. Answers whether the
   * attempt is still current.
   */
  private async paceHungAttempt(generacion: number): Promise<boolean> {
    const { cola, indice } = this.state;
    const times = this.hung.get(indice);
    if (times === undefined || this.skipped.size < cola.length) return true;
    const waitMs = retryDelayMs(times);
    console.log(
      `[debug] todas las entradas se saltan: la entrada ${indice + 1}, que colgó o hizo caer la página, se intenta tras ${waitMs / 1000} s`,
    );
    await new Promise<void>((done) => {
      const cancel = this.scheduler.despues(waitMs, () => {
        this.cancelPace = null;
        done();
      });
      this.cancelPace = () => {
        cancel();
        done();
      };
    });
    return this.isCurrent(generacion);
  }

  private cancelPacing(): void {
    this.cancelPace?.();
    this.cancelPace = null;
  }

  private precargarSiguiente(entry: QueueItem): void {
    this.announceNext(null);
    this.cache
      .precargarSiguiente(entry)
      .then((ready) => {
        if (ready && !this.stopped) this.announceNext(entry);
      })
      .catch(warnFailure("precargarSiguiente"));
  }

  private cancelarPrecargaSiguiente(): void {
    this.cache.cancelarPrecargaSiguiente();
    this.announceNext(null);
  }

  private announceNext(entry: QueueItem | null): void {
    if (entry === null && !this.nextAnnounced) return;
    this.nextAnnounced = entry !== null;
    this.nextSubscribers.notify(entry);
  }

  /** At an item end or page jump: a change that arrived during a fetch is fetched now. */
  private async loadIfPending(): Promise<boolean> {
    if (!this.state.actualizacionPendiente) return false;
    this.publish({ actualizacionPendiente: false, fase: "pidiendo_contenido" });
    await this.loadContent();
    return true;
  }

  /** Proof of play of the entry on screen; settles once it is kept, never fails. */
  private reportPlay(): Promise<void> {
    const { cola, indice, inicioReproduccion } = this.state;
    const eventos = playbackEvents(cola[indice], inicioReproduccion, this.clock());
    if (eventos.length === 0) return Promise.resolve();
    return this.backend.reportPlayback(this.token, eventos).catch(warnFailure("reportPlayback"));
  }

  // -------------------------------------------------------------------------------------------
  // Helpers.

  /** A stop that is still waiting for the host already refuses new work. */
  private isIn(fase: PlayerPhase): boolean {
    return this.state.fase === fase && !this.stopped;
  }

  private isCurrent(generacion: number): boolean {
    return generacion === this.generacion && !this.stopped;
  }

  /** The display policy arbitrates the host call and is not expected to fail. */
  private async askPreventSleep(on: boolean): Promise<void> {
    await this.platform.preventSleep(on).catch(warnFailure("preventSleep"));
  }

  private publish(changes: Partial<PlayerState>): void {
    this.state = Object.freeze({ ...this.state, ...changes });
    this.subscribers.notify(this.state);
  }

  /** A new step starts clean: no attempts, no progress, no chronic mark unless given. */
  private publishNewStep(changes: Partial<PlayerState>): void {
    this.publish({
      intentosDescarga: 0,
      progresoDescarga: null,
      contenidoFallaCronicamente: false,
      ...changes,
    });
  }
}
