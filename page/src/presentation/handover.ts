/** `HTMLMediaElement.NETWORK_EMPTY`: nothing loaded and nothing held. */
const RED_VACIA = 0;

/** How one kind of element loads an address ahead of its turn. */
export interface CargaAnticipada<E extends HTMLElement> {
  /**
   * Starts loading `url` into the hidden element; calls `alFallar` when it cannot be shown.
   * Listeners go on `senal`, which is aborted when this load is replaced or taken.
   */
  cargar(elemento: E, url: string, senal: AbortSignal, alFallar: () => void): void;
  /** Lets go of what the element holds. */
  vaciar(elemento: E): void;
}

/** Runs `tarea` later, out of the way of the switch being drawn; answers how to cancel it. */
export type Aplazar = (tarea: () => void) => () => void;

/** The class of a twin: kept out of sight and out of the layout, but not undrawn. */
export const CLASE_RELEVO = "relevo";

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
export class Relevo<E extends HTMLElement> {
  private visible: E;
  private gemelo: E | null = null;
  private readonly idVisible: string;
  private readonly idGemelo: string;
  private readonly molde: E;
  private readonly carga: CargaAnticipada<E>;
  private readonly aplazar: Aplazar;
  /** What the twin is for, whether its load has started, and whether that failed. */
  private url: string | null = null;
  private cargando = false;
  private fallo = false;
  private cancelarCarga: (() => void) | null = null;
  private oyentes = new AbortController();

  constructor(visible: E, idGemelo: string, carga: CargaAnticipada<E>, aplazar: Aplazar) {
    this.visible = visible;
    this.idVisible = visible.id;
    this.idGemelo = idGemelo;
    this.carga = carga;
    this.aplazar = aplazar;
    // The element as the document declares it (muted), without its id, source or state.
    const molde = visible.cloneNode(false) as E;
    for (const atributo of ["id", "src", "class", "style", "hidden"])
      molde.removeAttribute(atributo);
    this.molde = molde;
  }

  /** The element under the fixed id. */
  get elemento(): E {
    return this.visible;
  }

  /** The element and its twin, if any, for settings that must hold whichever is shown. */
  get elementos(): readonly E[] {
    return this.gemelo === null ? [this.visible] : [this.visible, this.gemelo];
  }

  /**
   * Makes a new twin for `url` and loads it a little later, or only drops the twin with null.
   * A twin already made for the same address stays as it is.
   */
  preparar(url: string | null): void {
    if (url === this.url && !this.fallo) return;
    this.soltarGemelo();
    if (url === null) return;
    const gemelo = this.molde.cloneNode(false) as E;
    gemelo.id = this.idGemelo;
    gemelo.classList.add(CLASE_RELEVO);
    // The fit and the rest of the inline style of the element it is to replace.
    gemelo.style.cssText = this.visible.style.cssText;
    this.visible.after(gemelo);
    this.gemelo = gemelo;
    this.url = url;
    const { signal } = this.oyentes;
    this.cancelarCarga = this.aplazar(() => {
      this.cancelarCarga = null;
      this.cargando = true;
      this.carga.cargar(gemelo, url, signal, () => {
        if (!signal.aborted) this.fallo = true;
      });
    });
  }

  /**
   * Puts the twin under the fixed id, hidden, when it was made for `url` and is loading or
   * holds it; answers whether it did. A twin for `url` that has not started loading, or failed,
   * is of no more use and is dropped; a twin for another address stays for its own turn.
   */
  tomar(url: string): boolean {
    const gemelo = this.gemelo;
    if (gemelo === null || url !== this.url) return false;
    if (!this.cargando || this.fallo) {
      this.soltarGemelo();
      return false;
    }
    this.olvidarGemelo();
    const anterior = this.visible;
    anterior.hidden = true;
    anterior.removeAttribute("id");
    anterior.remove();
    gemelo.hidden = true;
    gemelo.classList.remove(CLASE_RELEVO);
    gemelo.id = this.idVisible;
    this.visible = gemelo;
    this.aplazar(() => this.carga.vaciar(anterior));
    return true;
  }

  private soltarGemelo(): void {
    const gemelo = this.gemelo;
    this.olvidarGemelo();
    if (gemelo === null) return;
    gemelo.remove();
    this.carga.vaciar(gemelo);
  }

  private olvidarGemelo(): void {
    this.cancelarCarga?.();
    this.cancelarCarga = null;
    this.oyentes.abort();
    this.oyentes = new AbortController();
    this.gemelo = null;
    this.url = null;
    this.cargando = false;
    this.fallo = false;
  }
}

/** Decodes the picture ahead, so that showing it needs no decoding. */
export const cargaDeImagen: CargaAnticipada<HTMLImageElement> = {
  cargar(imagen, url, senal, alFallar) {
    imagen.addEventListener("error", alFallar, { signal: senal });
    imagen.src = url;
    imagen.decode().catch(alFallar);
  },
  vaciar(imagen) {
    imagen.removeAttribute("src");
  },
};

/** Loads the video to its first frame, paused and muted, so that it can start at once. */
export const cargaDeVideo: CargaAnticipada<HTMLVideoElement> = {
  cargar(video, url, senal, alFallar) {
    video.muted = true;
    video.preload = "auto";
    // A new source resets the error: only one of this source counts.
    video.addEventListener(
      "error",
      () => {
        if (video.error !== null) alFallar();
      },
      { signal: senal },
    );
    video.src = url;
  },
  vaciar(video) {
    video.pause();
    video.removeAttribute("src");
    // Without a source, loading releases the decoder the old one still holds.
    if (video.networkState !== RED_VACIA) video.load();
  },
};
