import type { Cancel, Scheduler } from "../common/scheduler";
import { ContentUpdateWatcher, type ContentSource } from "../player/content-update-watcher";
import type { FileDownloader } from "../player/media-download";
import {
  PlayerMachine,
  type PlayerBackend,
  type PlayerPlatform,
  type PlayerState,
  type RecoveryRecord,
} from "../player/player-machine";
import type { StoredMedia } from "../player/stored-media";
import type { BackendError } from "./backend-error";
import type { RealtimeLink, Heartbeat, SessionParts } from "./session-parts";
import { borrarDspTokenGuardado, guardarDspToken, type SecretStore } from "./stored-token";

const WATCHER_INTERVAL_MS = 60000;

/** What the session needs of the pairing machine. */
export interface Pairing {
  notificarError(error: Pick<BackendError, "tipo"> & Partial<BackendError>): void;
}

/** What the session shows: the two screens and the player's message area. */
export interface SessionScreens {
  mostrarPantallaReproductor(): void;
  showPairingScreen(): void;
  mostrarMensaje(texto: string): void;
}

export interface SessionOptions {
  backendClient: ContentSource & PlayerBackend;
  pairing: Pairing;
  platform: PlayerPlatform & SecretStore;
  storedMedia: StoredMedia;
  descargarArchivo: FileDownloader;
  /** The page's record of the entry on screen, which every session's player keeps. */
  screenRecovery?: RecoveryRecord;
  screens: SessionScreens;
  /** A fresh scheduler for each session's watcher and player. */
  createScheduler: () => Scheduler;
  parts?: SessionParts;
  console?: Pick<Console, "error" | "warn">;
}

/**
 * Everything that runs on behalf of one device token: the content watcher and the player, and
 * the heartbeat, command poll and realtime channel when they are plugged in. Sessions never
 * overlap: `start` runs when pairing reaches "emparejado" and `end` when the token is
 * refused; after `end` every slot is empty, so late work of the old session finds nothing.
 */
export class DeviceSession {
  private player: PlayerMachine | null = null;
  private watcher: ContentUpdateWatcher | null = null;
  private heartbeat: Heartbeat | null = null;
  private commandPoll: Cancel | null = null;
  private realtime: RealtimeLink | null = null;
  private readonly console: Pick<Console, "error" | "warn">;
  // Token writes finish in the order they were asked for, so a slow store of a token that is
  // refused meanwhile can never land after its clearing.
  private tokenWrites: Promise<void> = Promise.resolve();

  constructor(private readonly options: SessionOptions) {
    this.console = options.console ?? console;
  }

  get currentPlayer(): PlayerMachine | null {
    return this.player;
  }

  get currentWatcher(): ContentUpdateWatcher | null {
    return this.watcher;
  }

  enviarHeartbeatAhora(): void {
    this.heartbeat?.sendNow();
  }

  start(token: string): void {
    const { options } = this;
    const parts = options.parts ?? {};
    options.screens.mostrarPantallaReproductor();
    // Open before the player starts, so its first report is kept.
    parts.pendingPlayback?.open(token);
    this.iniciarReproductor(token);
    this.heartbeat = parts.iniciarHeartbeat?.(token) ?? null;
    this.commandPoll = parts.startCommandPoll?.(token) ?? null;
    this.realtime = parts.openRealtime?.(token) ?? null;
    this.writeToken(() => guardarDspToken(options.platform, token), "Falló guardarDspToken:");
  }

  end(): void {
    const player = this.player;
    this.player = null;
    this.watcher = null;
    // Not awaited: the slots are already empty, so nothing waits on the old player.
    player
      ?.detenerPorPerdidaAutorizacion()
      .catch((error: unknown) => this.console.warn("Falló detenerPorPerdidaAutorizacion:", error));
    this.options.parts?.stopPresentation?.();
    this.heartbeat?.stop();
    this.heartbeat = null;
    this.commandPoll?.();
    this.commandPoll = null;
    this.realtime?.close();
    this.realtime = null;
    this.options.screens.showPairingScreen();
    // The device's pending proof of play goes before its token: a player stopped between the two
    // starts again with the old token, so none of it is ever sent as a newly paired device's.
    const discarded = this.options.parts?.pendingPlayback?.discard();
    this.writeToken(async () => {
      await discarded;
      await borrarDspTokenGuardado(this.options.platform);
    }, "Falló borrarDspTokenGuardado:");
  }

  private writeToken(write: () => Promise<void>, failureText: string): void {
    this.tokenWrites = this.tokenWrites
      .then(write)
      .catch((error: unknown) => this.console.warn(failureText, error));
  }

  private iniciarReproductor(token: string): void {
    const { options } = this;
    const parts = options.parts ?? {};
    const scheduler = options.createScheduler();
    const watcher = new ContentUpdateWatcher(
      options.backendClient,
      scheduler,
      token,
      WATCHER_INTERVAL_MS,
    );
    this.watcher = watcher;
    watcher.onError((error) => options.pairing.notificarError(error));

    const player = new PlayerMachine(
      {
        backendClient: options.backendClient,
        contentUpdates: watcher,
        nativePlatform: options.platform,
        storedMedia: options.storedMedia,
        descargarArchivo: options.descargarArchivo,
        screenRecovery: options.screenRecovery,
        scheduler,
      },
      token,
    );
    this.player = player;

    player.onStateChanged((state) => this.announceNowPlaying(state));
    player.onNextPrepared((entry) => parts.prepareNext?.(entry));
    player.onStateChanged((state) => {
      parts.present?.(state);
      // A refused token found by the player's own fetch unpairs the device.
      if (state.fase === "detenido") options.pairing.notificarError({ tipo: "autenticacion" });
    });

    player.start().catch((error: unknown) => {
      this.console.error("Error en PlayerMachine.start():", error);
      options.screens.mostrarMensaje(`Error: ${errorText(error)}`);
    });
  }

  private announceNowPlaying(state: PlayerState): void {
    const follower = this.options.parts?.nowPlayingFollower;
    if (!follower) return;
    const payload = follower.procesarCambioDeEstado(state);
    if (payload !== null && payload !== undefined) this.realtime?.emitirPlayback(payload);
    if (
      state.fase === "sin_contenido" ||
      state.fase === "error_descarga" ||
      state.fase === "detenido"
    ) {
      follower.reiniciar();
    }
  }
}

/** A record as compact JSON; anything else as text. */
export function errorText(error: unknown): string {
  if (typeof error === "object" && error !== null && !(error instanceof Error)) {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
