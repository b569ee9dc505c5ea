import { vi } from "vitest";
import type { Bytes, DownloadProgress } from "../player/download";
import type { DownloadResult, FileDownloader } from "../player/media-download";
import type { ChangeListener } from "../player/content-update-watcher";
import {
  PlayerMachine,
  type PlayerBackend,
  type PlayerPlatform,
  type PlayerState,
  type ContentWatcher,
  type PlayerMachineOptions,
} from "../player/player-machine";
import type { BackendError } from "../session/backend-error";
import { FakeScheduler, flushMicrotasks } from "./fake-scheduler";
import { hostMedia } from "./host-media";

export const TOKEN = "tok-1";
export const LAST_CONTENT_KEY = "ultimo-contenido-conocido";

export const NETWORK_ERROR: BackendError = {
  tipo: "red",
  mensaje: "Error de red al contactar el backend.",
  causa: new TypeError("Failed to fetch"),
};
export const AUTH_ERROR: BackendError = {
  tipo: "autenticacion",
  mensaje: "Autenticación inválida.",
  status: 401,
};

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** A playlist of images, each stored at the address ".../medios/<id>". */
export function list(ids: readonly string[], extra: Record<string, unknown> = {}) {
  return {
    version: 1,
    items: ids.map((id) => ({
      mulUuid: id,
      nombre: `Medio ${id}`,
      tipo: "imagen",
      path: "medios",
      key: id,
      duracionSeg: 10,
    })),
    ...extra,
  };
}

/** A scene; each page has a text widget and one image widget per media id listed. */
export function scene(
  paginas: ReadonlyArray<{ orden: number; media?: readonly string[] }>,
  extra: Record<string, unknown> = {},
) {
  return {
    version: 1,
    tipo: "escenario",
    paginas: paginas.map(({ orden, media = [] }) => ({
      orden,
      duracionSeg: 10,
      widgets: [
        { tipo: "texto", texto: "Hola" },
        ...media.map((id) => ({
          tipo: "imagen",
          media: { mulUuid: id, path: "medios", key: id },
        })),
      ],
    })),
    ...extra,
  };
}

export const bytesOf = (text: string): Bytes => encoder.encode(text);

/** Each content fetch waits until the test settles it. */
export class FakeBackend implements PlayerBackend {
  private readonly pendingFetches: Array<{
    resolve: (value: unknown) => void;
    reject: (error: unknown) => void;
  }> = [];

  readonly fetchAssignedContent = vi.fn<PlayerBackend["fetchAssignedContent"]>(
    () => new Promise<unknown>((resolve, reject) => this.pendingFetches.push({ resolve, reject })),
  );
  readonly reportSync = vi.fn<PlayerBackend["reportSync"]>(() => Promise.resolve(null));
  readonly reportPlayback = vi.fn<PlayerBackend["reportPlayback"]>(() => Promise.resolve());

  get pendingQueries(): number {
    return this.pendingFetches.length;
  }

  async answer(value: unknown): Promise<void> {
    this.next().resolve(value);
    await flushMicrotasks();
  }

  async fail(error: unknown): Promise<void> {
    this.next().reject(error);
    await flushMicrotasks();
  }

  private next() {
    const pending = this.pendingFetches.shift();
    if (!pending) throw new Error("no content fetch is pending");
    return pending;
  }
}

export class FakeWatcher implements ContentWatcher {
  private readonly listeners = new Set<ChangeListener>();
  readonly start = vi.fn<() => void>();
  readonly stop = vi.fn<() => void>();
  readonly adoptBaseline = vi.fn<(response: unknown) => void>();

  onChanged(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get subscribed(): number {
    return this.listeners.size;
  }

  async emit(response: unknown, requiereReencolar: boolean): Promise<void> {
    for (const listener of [...this.listeners]) listener(response, requiereReencolar);
    await flushMicrotasks();
  }
}

export function fakePlatform(initial: Record<string, Bytes> = {}) {
  const store = new Map(Object.entries(initial));
  const platform = {
    enterKiosk: vi.fn<PlayerPlatform["enterKiosk"]>(() => Promise.resolve()),
    preventSleep: vi.fn<PlayerPlatform["preventSleep"]>(() => Promise.resolve()),
    saveToDisk: vi.fn<PlayerPlatform["saveToDisk"]>((key, bytes) => {
      store.set(key, bytes);
      return Promise.resolve();
    }),
    loadFromDisk: vi.fn<PlayerPlatform["loadFromDisk"]>((key) =>
      Promise.resolve(store.get(key) ?? null),
    ),
    // As the host: only media files go, never the last-known content.
    removeUnusedMedia: vi.fn<PlayerPlatform["removeUnusedMedia"]>((toKeep) => {
      let removed = 0;
      for (const key of [...store.keys()]) {
        if (key === LAST_CONTENT_KEY || toKeep.includes(key)) continue;
        store.delete(key);
        removed += 1;
      }
      return Promise.resolve(removed);
    }),
  };
  return { platform, store };
}

/**
 * "ok" stores the file at once, "fail" fails at once (a 404), "hang" waits for the test,
 * "unstorable" ends without storing it (the store could not take it).
 */
export type DownloadMode = "ok" | "fail" | "hang" | "unstorable";

export interface Download {
  url: string;
  id: string;
  /** Aborts once nobody waits for the download any more. */
  signal: AbortSignal | undefined;
  onProgress: DownloadProgress | undefined;
  /** Puts the file into the store and ends the download. */
  resolve: () => void;
  fail: () => void;
}

/** Downloads into the store, keyed by the media id of the target. */
export class FakeDownloads {
  readonly modes = new Map<string, DownloadMode>();
  readonly calls: Download[] = [];

  constructor(private readonly store: Map<string, Bytes>) {}

  readonly descargarArchivo = vi.fn<FileDownloader>(
    ({ id, url }, signal, onProgress) =>
      new Promise<DownloadResult>((resolve, reject) => {
        const download: Download = {
          url,
          id,
          signal,
          onProgress,
          resolve: () => {
            this.store.set(id, bytesOf(id));
            resolve("stored");
          },
          fail: () => reject(new Error(`Descarga falló: 404 Not Found (${url})`)),
        };
        this.calls.push(download);
        signal?.addEventListener("abort", () =>
          reject(new DOMException("This operation was aborted", "AbortError")),
        );
        const mode = this.modes.get(id) ?? "ok";
        if (mode === "ok") download.resolve();
        if (mode === "fail") download.fail();
        if (mode === "unstorable") resolve("unstorable");
      }),
  );

  all(id: string): Download[] {
    return this.calls.filter((d) => d.id === id);
  }
}

/** "fase:id" of the entry at the state's index, "-" without one. */
export function summary(state: PlayerState): string {
  return `${state.fase}:${state.cola[state.indice]?.id ?? "-"}`;
}

export function mountPlayer(
  initialStore: Record<string, Bytes> = {},
  extra: Pick<PlayerMachineOptions, "screenRecovery"> = {},
) {
  const scheduler = new FakeScheduler();
  const backend = new FakeBackend();
  const watcher = new FakeWatcher();
  const { platform, store } = fakePlatform(initialStore);
  // The host answers the store's files under the media origin.
  const { storedMedia, fetch: mediaProbe } = hostMedia(store);
  const downloads = new FakeDownloads(store);
  const machine = new PlayerMachine(
    {
      backendClient: backend,
      contentUpdates: watcher,
      nativePlatform: platform,
      storedMedia,
      descargarArchivo: downloads.descargarArchivo,
      scheduler,
      clock: scheduler.clock,
      ...extra,
    },
    TOKEN,
  );
  const states: PlayerState[] = [];
  machine.onStateChanged((state) => {
    states.push(state);
  });

  return {
    machine,
    scheduler,
    backend,
    watcher,
    platform,
    store,
    mediaProbe,
    downloads,
    states,
    /** The states published from the `since`-th on, as "fase:id". */
    summaries: (since = 0) => states.slice(since).map(summary),
    state: () => machine.getState(),
    /** Starts the machine and answers its first fetch; the start is handed back, not awaited. */
    async startWith(response: unknown): Promise<{ startup: Promise<void> }> {
      const startup = machine.start();
      await backend.answer(response);
      return { startup };
    },
  };
}

export type PlayerMount = ReturnType<typeof mountPlayer>;

/** The last-known content as the machine stores it. */
export function lastKnown(response: unknown): Record<string, Bytes> {
  return { [LAST_CONTENT_KEY]: bytesOf(JSON.stringify(response)) };
}
