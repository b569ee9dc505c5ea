/** `HTMLMediaElement.NETWORK_EMPTY`: nothing loaded and nothing held. */
const NETWORK_EMPTY = 0;

/** How one kind of element loads an address ahead of its turn. */
export interface AheadLoader<E extends HTMLElement> {
  /**
   * Starts loading `url` into the hidden element; calls `onFail` when it cannot be shown.
   * Listeners go on `signal`, which is aborted when this load is replaced or taken.
   */
  load(element: E, url: string, signal: AbortSignal, onFail: () => void): void;
  /** Lets go of what the element holds. */
  empty(element: E): void;
}

/** Runs `task` later, out of the way of the switch being drawn; answers how to cancel it. */
export type Defer = (task: () => void) => () => void;

/** The class of a twin: kept out of sight and out of the layout, but not undrawn. */
export const TWIN_CLASS = "relevo";

/**
 * One of the player screen's fixed media elements, and a hidden twin that loads the next item
 * before its turn. At the turn the twin takes the fixed id and the place of the element, which
 * is removed and emptied.
 *
 * Each twin is a fresh element: WebKitGTK pauses a muted video's pipeline when its element leaves
 * the viewport and brings that state back when it returns, which would stop a new source played
 * in an element that had been shown before. A twin is invisible rather than undisplayed, so its
 * first frame is drawn the moment it is shown. Loading the twin and emptying the former element
 * are put off, so that neither competes with drawing the switch.
 */
export class Handover<E extends HTMLElement> {
  private visible: E;
  private twin: E | null = null;
  private readonly fixedId: string;
  private readonly twinId: string;
  private readonly template: E;
  private readonly loader: AheadLoader<E>;
  private readonly defer: Defer;
  /** What the twin is for, whether its load has started, and whether that failed. */
  private url: string | null = null;
  private loading = false;
  private failed = false;
  private cancelLoad: (() => void) | null = null;
  private listeners = new AbortController();

  constructor(visible: E, twinId: string, loader: AheadLoader<E>, defer: Defer) {
    this.visible = visible;
    this.fixedId = visible.id;
    this.twinId = twinId;
    this.loader = loader;
    this.defer = defer;
    // The element as the document declares it (muted), without its id, source or state.
    const template = visible.cloneNode(false) as E;
    for (const attribute of ["id", "src", "class", "style", "hidden"])
      template.removeAttribute(attribute);
    this.template = template;
  }

  /** The element under the fixed id. */
  get element(): E {
    return this.visible;
  }

  /** The element and its twin, if any, for settings that must hold whichever is shown. */
  get elements(): readonly E[] {
    return this.twin === null ? [this.visible] : [this.visible, this.twin];
  }

  /**
   * Makes a new twin for `url` and loads it a little later, or only drops the twin with null.
   * A twin already made for the same address stays as it is.
   */
  prepare(url: string | null): void {
    if (url === this.url && !this.failed) return;
    this.dropTwin();
    if (url === null) return;
    const twin = this.template.cloneNode(false) as E;
    twin.id = this.twinId;
    twin.classList.add(TWIN_CLASS);
    // The fit and the rest of the inline style of the element it is to replace.
    twin.style.cssText = this.visible.style.cssText;
    this.visible.after(twin);
    this.twin = twin;
    this.url = url;
    const { signal } = this.listeners;
    this.cancelLoad = this.defer(() => {
      this.cancelLoad = null;
      this.loading = true;
      this.loader.load(twin, url, signal, () => {
        if (!signal.aborted) this.failed = true;
      });
    });
  }

  /**
   * Puts the twin under the fixed id, hidden, when it was made for `url` and is loading or
   * holds it; answers whether it did. A twin for `url` that has not started loading, or failed,
   * is of no more use and is dropped; a twin for another address stays for its own turn.
   */
  take(url: string): boolean {
    const twin = this.twin;
    if (twin === null || url !== this.url) return false;
    if (!this.loading || this.failed) {
      this.dropTwin();
      return false;
    }
    this.forgetTwin();
    const previous = this.visible;
    previous.hidden = true;
    previous.removeAttribute("id");
    previous.remove();
    twin.hidden = true;
    twin.classList.remove(TWIN_CLASS);
    twin.id = this.fixedId;
    this.visible = twin;
    this.defer(() => this.loader.empty(previous));
    return true;
  }

  private dropTwin(): void {
    const twin = this.twin;
    this.forgetTwin();
    if (twin === null) return;
    twin.remove();
    this.loader.empty(twin);
  }

  private forgetTwin(): void {
    this.cancelLoad?.();
    this.cancelLoad = null;
    this.listeners.abort();
    this.listeners = new AbortController();
    this.twin = null;
    this.url = null;
    this.loading = false;
    this.failed = false;
  }
}

/** Decodes the picture ahead, so that showing it needs no decoding. */
export const imageLoader: AheadLoader<HTMLImageElement> = {
  load(image, url, signal, onFail) {
    image.addEventListener("error", onFail, { signal });
    image.src = url;
    image.decode().catch(onFail);
  },
  empty(image) {
    image.removeAttribute("src");
  },
};

/** Loads the video to its first frame, paused and muted, so that it can start at once. */
export const videoLoader: AheadLoader<HTMLVideoElement> = {
  load(video, url, signal, onFail) {
    video.muted = true;
    video.preload = "auto";
    // A new source resets the error: only one of this source counts.
    video.addEventListener(
      "error",
      () => {
        if (video.error !== null) onFail();
      },
      { signal },
    );
    video.src = url;
  },
  empty(video) {
    video.pause();
    video.removeAttribute("src");
    // Without a source, loading releases the decoder the old one still holds.
    if (video.networkState !== NETWORK_EMPTY) video.load();
  },
};
