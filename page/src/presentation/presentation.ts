import type { Cancel, Clock, Scheduler } from "../common/scheduler";
import {
  isPageEntry,
  type MediaEntry,
  type PageEntry,
  type QueueItem,
} from "../player/content-model";
import type { ItemEndReason, PlayerState } from "../player/player-machine";
import { objectFit, ORIENTATION_CLASSES, orientationClass, PAGE_VERSION } from "./view-settings";
import { loopOnEnd } from "./video-loop";
import { itemElement, preloadOf } from "./preload";
import { imageLoader, videoLoader, Handover } from "./handover";
import { MediaWatchdog } from "./media-watchdog";
import { crearWidget } from "./widgets";

/** What the presentation asks of the current player. */
export interface PresentedPlayer {
  itemTermino(reason?: ItemEndReason): unknown;
  saltarAPagina(orden: number): unknown;
}

export interface PresentationOptions {
  document: Document;
  scheduler: Scheduler;
  clock: Clock;
  /** The session's player, or null between sessions. */
  currentPlayer: () => PresentedPlayer | null;
}

export type ScreenSettings = Pick<
  PlayerState,
  "orientacion" | "modoAjuste" | "mostrarBadgeVersion"
>;

export const LOADING_TEXT = "Cargando contenido…";
export const DEFAULT_DURATION_MS = 10_000;
/** A video or audio that cannot play and has no duration ends this long after its start. */
export const DURATION_AFTER_FAILURE_MS = 5_000;
export const INACTIVITY_MS = 30_000;
export const MANUAL_ADVANCE_CAP_MS = 300_000;
const FIRST_PAGE = 0;
/** Ids of the hidden twins that load the next video or image before its turn. */
export const NEXT_VIDEO_ID = "video-siguiente";
export const NEXT_IMAGE_ID = "imagen-siguiente";
/**
 * How long after it is announced the next item starts loading, and after a switch the former
 * element is emptied: both would otherwise compete with drawing the item that has just started.
 */
export const PRELOAD_DELAY_MS = 300;
const DEFAULT_TRANSITION = "ninguna";
const BLANK_FRAME = "about:blank";
const DEFAULT_TRANSITION_MS = 600;
const TRANSITION_CLASSES = ["transicion-saliendo", "transicion-slide", "transicion-zoom"];
const NO_CONTENT_STEPS = [
  "1. Ingresa al panel de Quorvia",
  "2. Abre el módulo Dispositivos",
  "3. Asigna una lista de reproducción o multimedia a esta pantalla",
];

/**
 * Turns the player's states into what the player screen shows: single items, scene pages,
 * status texts, orientation, fit and the version badge. Times the items that have a duration.
 */
export class Presentation {
  private readonly document: Document;
  private readonly scheduler: Scheduler;
  private readonly clock: Clock;
  private readonly currentPlayer: () => PresentedPlayer | null;

  private readonly playerScreen: HTMLElement;
  /** "video" and "imagen", each with the twin that holds the next item once it is known. */
  private readonly videoHandover: Handover<HTMLVideoElement>;
  private readonly imageHandover: Handover<HTMLImageElement>;
  private readonly audio: HTMLAudioElement;
  private readonly html: HTMLIFrameElement;
  private readonly escenario: HTMLDivElement;
  private readonly spinner: HTMLDivElement;
  private readonly mensaje: HTMLDivElement;
  private readonly versionBadge: HTMLParagraphElement;

  /** The end timer slot, shared with the inactivity return of manual-advance pages. */
  private cancelEnd: Cancel | null = null;
  private durationMs: number | null = null;
  /** Null with a duration remembered: the item was rendered while paused and starts on resume. */
  private startMs: number | null = null;
  private paused = false;
  /** How the remembered duration ends: a media item that never played is not reported. */
  private endReason: ItemEndReason = "played";
  /** The single video or audio item on screen, watched for failures. */
  private watchdog: MediaWatchdog | null = null;

  /** The scene container while a manual-advance page other than the first is tracked. */
  private trackedContainer: HTMLElement | null = null;
  private cancelCap: Cancel | null = null;
  /** Whether the focus went into a web widget of the tracked page and has not come back. */
  private viewerInWidget = false;

  constructor(options: PresentationOptions) {
    this.document = options.document;
    this.scheduler = options.scheduler;
    this.clock = options.clock;
    this.currentPlayer = options.currentPlayer;
    const d = options.document;
    this.playerScreen = find(d, "pantalla-reproductor", "section");
    const defer = (task: () => void) => this.scheduler.despues(PRELOAD_DELAY_MS, task);
    this.videoHandover = new Handover(find(d, "video", "video"), NEXT_VIDEO_ID, videoLoader, defer);
    this.imageHandover = new Handover(find(d, "imagen", "img"), NEXT_IMAGE_ID, imageLoader, defer);
    this.audio = find(d, "audio", "audio");
    this.html = find(d, "html", "iframe");
    this.escenario = find(d, "escenario", "div");
    this.spinner = find(d, "spinner-carga", "div");
    this.mensaje = find(d, "mensaje-reproductor", "div");
    this.versionBadge = find(d, "badge-version", "p");
  }

  private get video(): HTMLVideoElement {
    return this.videoHandover.element;
  }

  private get imagen(): HTMLImageElement {
    return this.imageHandover.element;
  }

  /** Subscribe to the player: presents every announced state. */
  readonly listener = (state: PlayerState): void => {
    this.aplicarAjustesPantalla(state);
    switch (state.fase) {
      case "reproduciendo": {
        this.spinner.hidden = true;
        const item = state.cola[state.indice];
        if (item === undefined) return;
        if (isPageEntry(item)) {
          this.renderizarPagina(item);
        } else {
          this.renderizarItem(item, state.transicion, state.transicionMs).catch(
            warnFailure("renderizarItem"),
          );
        }
        return;
      }
      case "pidiendo_contenido":
      case "descargando":
        this.mostrarMensaje(LOADING_TEXT);
        this.spinner.hidden = false;
        return;
      case "sin_contenido":
        this.spinner.hidden = true;
        this.mostrarSinContenido();
        return;
      case "error_descarga":
        this.spinner.hidden = true;
        this.mostrarMensaje(`Error descargando el contenido (intento ${state.intentosDescarga}).`);
        return;
      case "arrancando":
      case "detenido":
        // The session layer reports a stop; the pairing screen replaces this one.
        return;
    }
  };

  aplicarAjustesPantalla(state: ScreenSettings): void {
    this.playerScreen.classList.remove(...ORIENTATION_CLASSES);
    const className = orientationClass(state.orientacion);
    if (className !== null) this.playerScreen.classList.add(className);
    const ajuste = objectFit(state.modoAjuste);
    for (const element of [...this.videoHandover.elements, ...this.imageHandover.elements]) {
      element.style.setProperty("object-fit", ajuste);
    }
    this.versionBadge.textContent = `v${PAGE_VERSION}`;
    this.versionBadge.hidden = !state.mostrarBadgeVersion;
  }

  /**
   * Renders one single item, after the exit animation of the outgoing one. A render that starts
   * during another's animation runs on its own; the one that resumes last decides the screen.
   */
  async renderizarItem(
    item: MediaEntry,
    transicion: string = DEFAULT_TRANSITION,
    transicionMs: number = DEFAULT_TRANSITION_MS,
  ): Promise<void> {
    this.clearEnd();
    this.detenerMedios();
    this.limpiarAvanceManual();
    this.mensaje.hidden = true;
    this.escenario.hidden = true;

    const outgoing = this.itemElements().find((element) => !element.hidden);
    if (transicion !== DEFAULT_TRANSITION && outgoing !== undefined && outgoing !== this.audio) {
      outgoing.style.setProperty("--transicion-ms", `${transicionMs}ms`);
      outgoing.classList.add("transicion-saliendo");
      // A name that is not a class token still fades, it only cannot add a movement.
      if (!/\s/.test(transicion)) outgoing.classList.add(`transicion-${transicion}`);
      await this.wait(transicionMs);
    }
    for (const element of this.itemElements()) {
      element.classList.remove(...TRANSITION_CLASSES);
      element.hidden = true;
    }
    const shows = itemElement(item.tipo);
    if (shows !== "html") this.unloadFrame();
    this.escenario.replaceChildren();

    const source = item.rutaLocal || item.ruta;
    switch (shows) {
      case "video": {
        // The twin that already holds this source takes the place of the fixed element.
        const loaded = this.videoHandover.take(source);
        this.presentMedia(
          this.video,
          source,
          loaded,
          item.duracionSeg,
          "[debug] video.play() ERROR",
        );
        return;
      }
      case "audio":
        this.presentMedia(
          this.audio,
          source,
          false,
          item.duracionSeg,
          "[debug] audio.play() ERROR",
        );
        return;
      case "html":
        this.html.hidden = false;
        this.html.src = source;
        this.time(durationOf(item.duracionSeg));
        return;
      case "imagen": {
        const decoded = this.imageHandover.take(source);
        this.imagen.hidden = false;
        if (!decoded) this.imagen.src = source;
        this.time(durationOf(item.duracionSeg));
      }
    }
  }

  /**
   * Loads the video or image of the entry that plays next into the hidden twin of its element,
   * and lets go of what the twins held before; null only lets go. Nothing of it is shown until
   * that entry is rendered.
   */
  prepareNext(entry: QueueItem | null): void {
    const preload = preloadOf(entry);
    this.videoHandover.prepare(preload?.element === "video" ? preload.url : null);
    this.imageHandover.prepare(preload?.element === "imagen" ? preload.url : null);
  }

  renderizarPagina(page: PageEntry): void {
    this.clearEnd();
    this.limpiarAvanceManual();
    this.detenerMedios();
    this.mensaje.hidden = true;
    for (const element of this.itemElements()) element.hidden = true;
    this.unloadFrame();

    this.escenario.replaceChildren();
    this.escenario.style.setProperty("background", page.colorFondo || "#000");
    // The sort is stable: widgets of equal depth keep their order, the later one in front.
    const widgets = [...page.widgets].sort((a, b) => (a.z ?? 0) - (b.z ?? 0));
    for (const widget of widgets) {
      const element = crearWidget(widget, this.document, this.advance);
      this.escenario.append(element);
      if (isVideo(element)) {
        loopOnEnd(element, this.startWidgetVideo);
        this.startWidgetVideo(element);
      }
    }
    this.escenario.hidden = false;

    if (page.avanceManual === true) {
      this.forgetDuration();
      if (page.orden !== FIRST_PAGE) {
        this.trackedContainer = this.escenario;
        // A pause cancels the inactivity return, so a page rendered while paused has none.
        if (!this.paused) this.reiniciarInactividad();
        this.cancelCap = this.scheduler.despues(MANUAL_ADVANCE_CAP_MS, () => {
          this.cancelCap = null;
          this.jumpTo(FIRST_PAGE);
        });
      }
      return;
    }
    this.time(durationOf(page.duracionSeg));
  }

  /** Shows a text alone in the player's message area. */
  mostrarMensaje(texto: string): void {
    this.hideContent();
    this.mensaje.textContent = texto;
    this.mensaje.hidden = false;
  }

  mostrarSinContenido(): void {
    this.hideContent();
    const heading = this.document.createElement("h2");
    heading.textContent = "Televisor vinculado";
    const paragraph = this.document.createElement("p");
    paragraph.textContent = "Aún no tiene contenido asignado.";
    const steps = this.document.createElement("ul");
    steps.className = "pasos";
    for (const step of NO_CONTENT_STEPS) {
      const line = this.document.createElement("li");
      line.textContent = step;
      steps.append(line);
    }
    this.mensaje.replaceChildren(heading, paragraph, steps);
    this.mensaje.hidden = false;
  }

  /** Stops the single-item media and pauses the scene's. */
  detenerMedios(): void {
    this.watchdog?.stop();
    this.watchdog = null;
    for (const media of [this.video, this.audio]) {
      media.pause();
      media.removeAttribute("src");
    }
    for (const media of this.sceneMedia()) media.pause();
  }

  pausarReproduccion(): void {
    if (this.paused) return;
    this.paused = true;
    this.clearEnd();
    this.watchdog?.pause();
    this.video.pause();
    this.audio.pause();
    for (const media of this.sceneMedia()) media.pause();
  }

  /** Plays on what is shown; a timed item gets the rest of its time (pauses count as elapsed). */
  reanudarReproduccion(): void {
    if (!this.paused) return;
    this.paused = false;
    this.watchdog?.resume();
    if (!this.video.hidden) {
      this.playMedia(this.video, "[debug] video.play() tras reanudar ERROR");
    }
    if (!this.audio.hidden) {
      this.playMedia(this.audio, "[debug] audio.play() tras reanudar ERROR");
    }
    if (!this.escenario.hidden) {
      for (const media of this.sceneMedia()) {
        media.play().catch(register("[debug] widget <video>/<audio> tras reanudar ERROR"));
      }
    }
    this.armRestOfDuration();
  }

  reiniciarInactividad(): void {
    this.armEnd(INACTIVITY_MS, () => this.jumpTo(FIRST_PAGE));
  }

  /** Ends manual-advance tracking; the end timer slot is left to the caller. */
  limpiarAvanceManual(): void {
    this.trackedContainer = null;
    this.viewerInWidget = false;
    this.cancelCap?.();
    this.cancelCap = null;
  }

  /** Window blur: no inactivity return while the viewer works inside a web widget. */
  readonly onWindowBlur = (): void => {
    if (this.focusInTrackedContainer()) this.enterWidget();
  };

  /**
   * Window focus: the viewer is back on the page, so the inactivity return starts afresh. Not
   * while the focus is still in a widget: Chromium can send the window a focus event right after
   * the blur that moved the focus into a frame of another process.
   */
  readonly onWindowFocus = (): void => {
    if (this.trackedContainer !== null && !this.focusInTrackedContainer()) this.backOnPage();
  };

  /**
   * The focus moved between the page's own elements (focusin, focusout). Once Chromium has given
   * a widget's frame element the focus, leaving that frame for the page sends no window focus,
   * only the frame element's focusout: that is the viewer coming back too.
   */
  readonly onFocusMoved = (): void => {
    if (this.trackedContainer === null) return;
    const inside = this.focusInTrackedContainer();
    if (inside && !this.viewerInWidget) this.enterWidget();
    else if (!inside && this.viewerInWidget) this.backOnPage();
  };

  private enterWidget(): void {
    this.viewerInWidget = true;
    this.clearEnd();
  }

  private backOnPage(): void {
    this.viewerInWidget = false;
    this.reiniciarInactividad();
  }

  private focusInTrackedContainer(): boolean {
    const focus = this.document.activeElement;
    return (
      this.trackedContainer !== null && focus !== null && this.trackedContainer.contains(focus)
    );
  }

  /**
   * For the session teardown: nothing of the old session goes on playing, sounding or timing
   * behind the pairing screen, and nothing of it is left to show when a new session starts.
   */
  stopPresentation(): void {
    this.clearEnd();
    this.limpiarAvanceManual();
    this.detenerMedios();
    this.forgetDuration();
    this.hideContent();
    this.audio.hidden = true;
    this.prepareNext(null);
    this.escenario.replaceChildren();
    // Removing the attribute would leave the old page running; a navigation unloads it.
    this.html.src = BLANK_FRAME;
  }

  // -------------------------------------------------------------------------------------------

  private readonly advance = (target: number | undefined): void => {
    if (target === undefined) this.endItem();
    else this.jumpTo(target);
  };

  /**
   * A web page left running in the hidden frame would go on using the machine, and a hang of
   * it would be taken for one of the entry shown since.
   */
  private unloadFrame(): void {
    const source = this.html.getAttribute("src");
    if (source !== null && source !== BLANK_FRAME) this.html.src = BLANK_FRAME;
  }

  /** Status texts stand alone: no stale item or page beside them. */
  private hideContent(): void {
    this.video.hidden = true;
    this.imagen.hidden = true;
    this.html.hidden = true;
    this.escenario.hidden = true;
  }

  /** `loaded`: the element already holds the source, loaded ahead of its turn. */
  private presentMedia(
    media: HTMLMediaElement,
    source: string,
    loaded: boolean,
    duracionSeg: number | undefined,
    errorText: string,
  ): void {
    this.forgetDuration();
    media.hidden = false;
    if (!loaded) media.src = source;
    const watchdog = new MediaWatchdog({
      media,
      scheduler: this.scheduler,
      clock: this.clock,
      paused: this.paused,
      onFail: (played) => this.endAfterFailure(watchdog, duracionSeg, played),
    });
    this.watchdog = watchdog;
    // Rendered while paused: it starts on resume.
    if (!this.paused) this.playMedia(media, errorText);
  }

  /** A refusal counts against the item that asked, not against one rendered since. */
  private playMedia(media: HTMLMediaElement, errorText: string): void {
    const watchdog = this.watchdog;
    media.play().catch((error: unknown) => {
      console.error(errorText, error);
      watchdog?.rejection(error);
    });
  }

  /**
   * The failed item ends as if its time had run out: its own duration, else a short one, from
   * when it started, so a queue whose every item fails keeps its pace.
   */
  private endAfterFailure(
    watchdog: MediaWatchdog,
    duracionSeg: number | undefined,
    played: boolean,
  ): void {
    this.durationMs = durationOf(duracionSeg, DURATION_AFTER_FAILURE_MS);
    this.startMs = watchdog.startMs;
    this.endReason = played ? "played" : "failed";
    if (!this.paused) this.armRestOfDuration();
  }

  private readonly startWidgetVideo = (video: HTMLVideoElement): void => {
    // Pausing also keeps autoplay from starting it while the screen is off.
    if (this.paused) video.pause();
    else video.play().catch(register("[debug] widget <video> ERROR"));
  };

  private time(durationMs: number): void {
    this.endReason = "played";
    this.durationMs = durationMs;
    if (this.paused) {
      this.startMs = null;
      return;
    }
    this.startMs = this.clock();
    this.armEnd(durationMs);
  }

  private forgetDuration(): void {
    this.durationMs = null;
    this.startMs = null;
    this.endReason = "played";
  }

  /** Arms the end timer with what is left of the remembered duration; none left ends at once. */
  private armRestOfDuration(): void {
    if (this.durationMs === null) return;
    if (this.startMs === null) {
      this.startMs = this.clock();
      this.armEnd(this.durationMs);
    } else {
      this.armEnd(Math.max(0, this.durationMs - (this.clock() - this.startMs)));
    }
  }

  private armEnd(ms: number, accion: () => void = () => this.endItem(this.endReason)): void {
    this.clearEnd();
    const cancel = this.scheduler.despues(ms, () => {
      if (this.cancelEnd === cancel) this.cancelEnd = null;
      accion();
    });
    this.cancelEnd = cancel;
  }

  private clearEnd(): void {
    this.cancelEnd?.();
    this.cancelEnd = null;
  }

  private endItem(reason: ItemEndReason = "played"): void {
    const player = this.currentPlayer();
    if (player !== null) inBackground("itemTermino", () => player.itemTermino(reason));
  }

  private jumpTo(orden: number): void {
    const player = this.currentPlayer();
    if (player !== null) {
      inBackground("saltarAPagina", () => player.saltarAPagina(orden));
    }
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.scheduler.despues(ms, resolve);
    });
  }

  private itemElements(): HTMLElement[] {
    return [this.video, this.imagen, this.audio, this.html];
  }

  private sceneMedia(): HTMLMediaElement[] {
    return [...this.escenario.querySelectorAll<HTMLMediaElement>("video, audio")];
  }
}

/** Seconds when set and positive, else the default; a bad value must not spin the loop. */
function durationOf(
  duracionSeg: number | undefined,
  fallbackMs: number = DEFAULT_DURATION_MS,
): number {
  return duracionSeg !== undefined && Number.isFinite(duracionSeg) && duracionSeg > 0
    ? duracionSeg * 1000
    : fallbackMs;
}

function find<K extends keyof HTMLElementTagNameMap>(
  document: Document,
  id: string,
  tag: K,
): HTMLElementTagNameMap[K] {
  const element = document.getElementById(id);
  if (element === null || element.localName !== tag) {
    throw new Error(`Falta el elemento <${tag} id="${id}"> de la página`);
  }
  return element as HTMLElementTagNameMap[K];
}

function isVideo(element: HTMLElement): element is HTMLVideoElement {
  return element.localName === "video";
}

function register(label: string): (error: unknown) => void {
  return (error) => console.error(label, error);
}

function warnFailure(operation: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operation}:`, error);
}

/** Runs work that nobody awaits; a failure is only written to the console. */
function inBackground(operation: string, task: () => unknown): void {
  try {
    Promise.resolve(task()).catch(warnFailure(operation));
  } catch (error) {
    warnFailure(operation)(error);
  }
}
