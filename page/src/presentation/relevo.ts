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

/**
 * One of the player screen's fixed media elements together with a hidden twin that loads the
 * next item before its turn. At the turn the two trade places and ids, so the element under the
 * fixed id is the one that already holds the item, and the former one becomes the hidden twin.
 */
export class Relevo<E extends HTMLElement> {
  private visible: E;
  private gemelo: E;
  private readonly idVisible: string;
  private readonly idGemelo: string;
  private readonly carga: CargaAnticipada<E>;
  /** What the twin holds (or is loading), and whether that failed. */
  private url: string | null = null;
  private fallo = false;
  private oyentes = new AbortController();

  constructor(visible: E, idGemelo: string, carga: CargaAnticipada<E>) {
    this.visible = visible;
    this.idVisible = visible.id;
    this.idGemelo = idGemelo;
    this.carga = carga;
    // A copy without children keeps the attributes (muted, inline fit) the fixed element has.
    const gemelo = visible.cloneNode(false) as E;
    gemelo.id = idGemelo;
    gemelo.hidden = true;
    gemelo.removeAttribute("src");
    visible.after(gemelo);
    this.gemelo = gemelo;
  }

  /** The element under the fixed id. */
  get elemento(): E {
    return this.visible;
  }

  /** Both elements, for settings that must hold whichever is shown. */
  get elementos(): readonly E[] {
    return [this.visible, this.gemelo];
  }

  /** Loads `url` into the twin, or empties it with null; the same address is not loaded again. */
  preparar(url: string | null): void {
    if (url === this.url && !this.fallo) return;
    this.olvidarCarga();
    this.carga.vaciar(this.gemelo);
    if (url === null) return;
    this.url = url;
    const { signal } = this.oyentes;
    this.carga.cargar(this.gemelo, url, signal, () => {
      if (!signal.aborted) this.fallo = true;
    });
  }

  /**
   * Puts the twin under the fixed id when it holds `url` and has not failed; answers whether it
   * did. The former element is emptied and hidden. Otherwise nothing changes.
   */
  tomar(url: string): boolean {
    if (url !== this.url || this.fallo) return false;
    this.olvidarCarga();
    const anterior = this.visible;
    anterior.hidden = true;
    anterior.id = this.idGemelo;
    this.gemelo.id = this.idVisible;
    this.visible = this.gemelo;
    this.gemelo = anterior;
    this.carga.vaciar(anterior);
    return true;
  }

  private olvidarCarga(): void {
    this.oyentes.abort();
    this.oyentes = new AbortController();
    this.url = null;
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
