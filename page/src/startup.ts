import { systemClock, type Clock, type Scheduler } from "./common/scheduler";
import type { NativePlatform } from "./native-platform";
import type { FileDownloader } from "./player/media-download";
import type { PlayerState } from "./player/player-machine";
import type { StoredMedia } from "./player/stored-media";
import { DisplayPolicy } from "./display/display-policy";
import { Presentation } from "./presentation/presentation";
import { BackendClient, type PlaybackEvent } from "./session/backend-client";
import { notifyingSuccess, type BackendFetch } from "./session/backend-fetch";
import { NowPlayingTracker } from "./player/now-playing";
import { CommandProcessor, createPollStarter } from "./session/commands";
import { createHeartbeatStarter } from "./session/heartbeat";
import { PairingMachine } from "./session/pairing-machine";
import { PairingScreen, pairingElements } from "./session/pairing-screen";
import type { SessionParts } from "./session/session-parts";
import { realtimeOpener } from "./session/realtime-channel";
import { reportSyncWithLog } from "./session/report-sync";
import { DeviceSession } from "./session/device-session";
import { PlaybackOutbox } from "./session/playback-outbox";
import { leerDspTokenGuardado } from "./session/stored-token";
import { ScreenRecovery } from "./player/screen-recovery";
import {
  memoryRecoveryAddress,
  takeRecovery,
  windowAddress,
  type PageAddress,
} from "./recovery-address";

export interface PageEnvironment {
  document: Document;
  window: Window;
  backendFetch: BackendFetch;
  platform: NativePlatform;
  /** The host's stored media, answered under its media origin. */
  storedMedia: StoredMedia;
  descargarArchivo: FileDownloader;
  createScheduler: () => Scheduler;
  clock?: Clock;
  /** Pairing's status poll interval; only tests change it. */
  pollIntervalMs?: number;
  /** Replaces session parts (tests only). */
  parts?: Omit<SessionParts, "present" | "prepareNext" | "stopPresentation">;
  /** Reloads the page for the restart command; defaults to the window's own reload. */
  reloadPage?: () => void;
  /** The page's address; defaults to the window's. */
  address?: PageAddress;
}

/** What the rest of the page reaches after start-up. */
export interface Page {
  pairingMachine: PairingMachine;
  session: DeviceSession;
  presentation: Presentation;
  policy: DisplayPolicy;
}

/**
 * Sets the page up in its fixed order: why the host loaded it (taken off its address), the
 * backend client wrapped by the display policy, the proof of play kept until the backend takes
 * it, the now-playing tracker, pairing with its screen and the session, the media element
 * listeners, the visibility and window listeners, the host events, and the start-up that runs
 * once the document has loaded (update check, the persisted screen-off flag, the stored token,
 * the record of the entry on screen, pairing).
 */
export function startPage(environment: PageEnvironment): Page {
  const { document, window, platform } = environment;
  const clock = environment.clock ?? systemClock;
  let session: DeviceSession | null = null;

  // Read and taken off the address at once, so that a later reload is an ordinary start.
  const address = environment.address ?? windowAddress(window);
  const recovered = takeRecovery(address);
  const screenRecovery = new ScreenRecovery({
    store: platform,
    reloadForMemory: () => address.leaveFor(memoryRecoveryAddress(address.href)),
  });

  // A successful answer shows the backend reachable again: proof of play kept meanwhile goes out.
  const backendClient = new BackendClient(
    notifyingSuccess(environment.backendFetch, () => void outbox.resend()),
  );
  const outbox = new PlaybackOutbox({ store: platform, client: backendClient });
  const policy = new DisplayPolicy({
    host: platform,
    document,
    // Content is fetched only after start-up, when the presentation exists.
    pausarReproduccion: () => presentation.pausarReproduccion(),
    reanudarReproduccion: () => presentation.reanudarReproduccion(),
    enviarHeartbeatAhora: () => session?.enviarHeartbeatAhora(),
  });
  // Every content fetch, the player's and the watcher's, goes through the display policy.
  const playerClient = {
    fetchAssignedContent: policy.wrapContentFetch((token: string) =>
      backendClient.fetchAssignedContent(token),
    ),
    reportSync: reportSyncWithLog(backendClient),
    reportPlayback: (token: string, eventos: readonly PlaybackEvent[]) =>
      outbox.report(token, eventos),
  };

  const follower = new NowPlayingTracker(clock);

  const pairingMachine = new PairingMachine(backendClient, environment.createScheduler(), {
    clock,
    pollIntervalMs: environment.pollIntervalMs,
  });
  const presentation = new Presentation({
    document,
    scheduler: environment.createScheduler(),
    clock,
    currentPlayer: () => session?.currentPlayer ?? null,
  });
  const pairingScreen = new PairingScreen(pairingElements(document), {
    machine: pairingMachine,
    scheduler: environment.createScheduler(),
    clock,
    onPaired: (token) => session?.start(token),
  });
  // One processor for the whole page: a command delivered by both the poll and the realtime
  // channel is carried out and acknowledged once.
  const commandProcessor = new CommandProcessor({
    client: backendClient,
    forzarChequeo: () => session?.currentWatcher?.forzarChequeo(),
    mostrarMensaje: (texto) => presentation.mostrarMensaje(texto),
    reloadPage: environment.reloadPage ?? (() => window.location.reload()),
  });
  session = new DeviceSession({
    backendClient: playerClient,
    pairing: pairingMachine,
    // The player's sleep requests are arbitrated with the scheduled switch-off.
    platform: {
      enterKiosk: () => platform.enterKiosk(),
      preventSleep: (on) => policy.preventSleep(on),
      saveToDisk: (key, bytes) => platform.saveToDisk(key, bytes),
      loadFromDisk: (key) => platform.loadFromDisk(key),
      removeUnusedMedia: (keep) => platform.removeUnusedMedia(keep),
      guardarSecreto: (key, bytes) => platform.guardarSecreto(key, bytes),
      leerSecreto: (key) => platform.leerSecreto(key),
    },
    storedMedia: environment.storedMedia,
    descargarArchivo: environment.descargarArchivo,
    screenRecovery,
    screens: {
      mostrarPantallaReproductor: () => mostrarPantallaReproductor(document),
      showPairingScreen: () => pairingScreen.showPairingScreen(),
      mostrarMensaje: (texto) => presentation.mostrarMensaje(texto),
    },
    createScheduler: environment.createScheduler,
    parts: {
      nowPlayingFollower: follower,
      iniciarHeartbeat: createHeartbeatStarter(backendClient, environment.createScheduler),
      startCommandPoll: createPollStarter(
        backendClient,
        commandProcessor.procesarComando,
        environment.createScheduler,
      ),
      openRealtime: realtimeOpener({
        forzarChequeo: () => session?.currentWatcher?.forzarChequeo(),
        procesarComando: commandProcessor.procesarComando,
        notificarError: (error) => pairingMachine.notificarError(error),
        payloadActual: () => follower.payloadActual(session?.currentPlayer?.getState() ?? {}),
        resendPendingPlayback: () => void outbox.resend(),
      }),
      pendingPlayback: outbox,
      ...environment.parts,
      present: (state: PlayerState) => presentation.listener(state),
      prepareNext: (entry) => presentation.prepareNext(entry),
      stopPresentation: () => presentation.stopPresentation(),
    },
  });
  const currentSession = session;

  pairingMachine.onStateChanged(pairingScreen.onStateChange);
  pairingMachine.onUnauthorized(() => {
    currentSession.end();
    pairingMachine.start().catch((error: unknown) => pairingScreen.mostrarErrorArranque(error));
  });

  listenToMediaElements(document, () => currentSession.currentPlayer);

  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") currentSession.enviarHeartbeatAhora();
  });
  window.addEventListener("blur", presentation.onWindowBlur);
  window.addEventListener("focus", presentation.onWindowFocus);
  document.addEventListener("focusin", presentation.onFocusMoved);
  document.addEventListener("focusout", presentation.onFocusMoved);

  platform
    .onDisplayPowerChanged((encendida) => policy.onDisplayPowerChange(encendida))
    .catch((error: unknown) => console.warn("Falló registrar onDisplayPowerChanged:", error));
  platform
    .onEngineMemoryHigh((reading) => screenRecovery.memoryHigh(reading))
    .catch((error: unknown) => console.warn("Falló registrar onEngineMemoryHigh:", error));

  const start = async () => {
    // The outcome of the update check is not ours to act on.
    platform.checkForUpdate().catch(() => undefined);
    await policy.restoreSavedScreenOff();
    const token = await leerDspTokenGuardado(platform);
    // Whatever an unpaired device left pending was not this pairing's to send.
    if (token === null) void outbox.discard();
    // Before any player starts: its first queue needs what the record says.
    await screenRecovery.restore(recovered);
    await pairingMachine
      .start(token)
      .catch((error: unknown) => pairingScreen.mostrarErrorArranque(error));
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", () => void start());
  } else {
    void start();
  }

  return { pairingMachine, session: currentSession, presentation, policy };
}

/** Hides the pairing screen and the player's message, and shows the player screen. */
export function mostrarPantallaReproductor(document: Document): void {
  document.getElementById("pantalla-emparejamiento")?.setAttribute("hidden", "");
  document.getElementById("pantalla-reproductor")?.removeAttribute("hidden");
  document.getElementById("mensaje-reproductor")?.setAttribute("hidden", "");
}

/**
 * Media end the current item; media errors are only written to the console. Heard on the player
 * screen by id, since a twin that loaded the next item ahead takes over the id at its turn.
 */
function listenToMediaElements(
  document: Document,
  currentPlayer: () => { itemTermino(): Promise<void> } | null,
): void {
  const playerScreen = document.getElementById("pantalla-reproductor");
  // Neither event bubbles: the capture phase sees them on their way to the element.
  playerScreen?.addEventListener(
    "ended",
    (event) => {
      const id = targetId(event);
      if (id !== "video" && id !== "audio") return;
      currentPlayer()
        ?.itemTermino()
        .catch((error: unknown) => console.warn("Falló itemTermino:", error));
    },
    true,
  );
  playerScreen?.addEventListener(
    "error",
    (event) => {
      const target = event.target;
      if (target instanceof HTMLMediaElement && (target.id === "video" || target.id === "audio")) {
        console.log(`[debug] <${target.id}> ERROR`, target.error, target.src);
      } else if (target instanceof HTMLImageElement && target.id === "imagen") {
        console.log("[debug] <imagen> ERROR", target.src);
      } else if (target instanceof HTMLIFrameElement && target.id === "html") {
        console.log("[debug] <iframe html> ERROR", target.src);
      }
    },
    true,
  );
}

function targetId(event: Event): string | null {
  return event.target instanceof Element ? event.target.id : null;
}
