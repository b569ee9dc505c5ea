import type { Cancelar, Reloj, Scheduler } from "../common/scheduler";
import {
  esEntradaPagina,
  type EntradaMedia,
  type EntradaPagina,
  type QueueItem,
} from "../player/content-model";
import type { MotivoFinItem, PlayerState } from "../player/player-machine";
import {
  ajusteDeObjeto,
  CLASES_ORIENTACION,
  claseDeOrientacion,
  VERSION_PAGINA,
} from "./view-settings";
import { repetirAlTerminar } from "./video-loop";
import { elementoDeItem, precargaDe } from "./preload";
import { cargaDeImagen, cargaDeVideo, Relevo } from "./handover";
import { VigilanciaDeMedio } from "./media-watchdog";
import { crearWidget } from "./widgets";

/** What the presentation asks of the current player. */
export interface ReproductorPresentado {
  itemTermino(motivo?: MotivoFinItem): unknown;
  saltarAPagina(orden: number): unknown;
}

export interface OpcionesPresentacion {
  documento: Document;
  scheduler: Scheduler;
  reloj: Reloj;
  /** The session's player, or null between sessions. */
  reproductorActual: () => ReproductorPresentado | null;
}

export type AjustesDePantalla = Pick<
  PlayerState,
  "orientacion" | "modoAjuste" | "mostrarBadgeVersion"
>;

export const TEXTO_CARGANDO = "Cargando contenido…";
export const DURACION_POR_DEFECTO_MS = 10_000;
/** A video or audio that cannot play and has no duration ends this long after its start. */
export const DURACION_TRAS_FALLO_MS = 5_000;
export const INACTIVIDAD_MS = 30_000;
export const TOPE_AVANCE_MANUAL_MS = 300_000;
const PRIMERA_PAGINA = 0;
/** Ids of the hidden twins that load the next video or image before its turn. */
export const ID_VIDEO_SIGUIENTE = "video-siguiente";
export const ID_IMAGEN_SIGUIENTE = "imagen-siguiente";
/**
 * How long after it is announced the next item starts loading, and after a switch the former
 * element is emptied: both would otherwise compete with drawing the item that has just started.
 */
export const RETRASO_PRECARGA_MS = 300;
const TRANSICION_POR_DEFECTO = "ninguna";
const TRANSICION_MS_POR_DEFECTO = 600;
const CLASES_TRANSICION = ["transicion-saliendo", "transicion-slide", "transicion-zoom"];
const PASOS_SIN_CONTENIDO = [
  "1. Ingresa al panel de Quorvia",
  "2. Abre el módulo Dispositivos",
  "3. Asigna una lista de reproducción o multimedia a esta pantalla",
];

/**
 * Turns the player's states into what the player screen shows: single items, scene pages,
 * status texts, orientation, fit and the version badge. Times the items that have a duration.
 */
export class Presentacion {
  private readonly documento: Document;
  private readonly scheduler: Scheduler;
  private readonly reloj: Reloj;
  private readonly reproductorActual: () => ReproductorPresentado | null;

  private readonly pantalla: HTMLElement;
  /** "video" and "imagen", each with the twin that holds the next item once it is known. */
  private readonly relevoVideo: Relevo<HTMLVideoElement>;
  private readonly relevoImagen: Relevo<HTMLImageElement>;
  private readonly audio: HTMLAudioElement;
  private readonly html: HTMLIFrameElement;
  private readonly escenario: HTMLDivElement;
  private readonly spinner: HTMLDivElement;
  private readonly mensaje: HTMLDivElement;
  private readonly badgeVersion: HTMLParagraphElement;

  /** The end timer slot, shared with the inactivity return of manual-advance pages. */
  private cancelarFin: Cancelar | null = null;
  private duracionMs: number | null = null;
  /** Null with a duration remembered: the item was rendered while paused and starts on resume. */
  private inicioMs: number | null = null;
  private pausado = false;
  /** How the remembered duration ends: a media item that never played is not reported. */
  private motivoFin: MotivoFinItem = "reproducido";
  /** The single video or audio item on screen, watched for failures. */
  private vigilancia: VigilanciaDeMedio | null = null;

  /** The scene container while a manual-advance page other than the first is tracked. */
  private contenedorSeguido: HTMLElement | null = null;
  private cancelarTope: Cancelar | null = null;

  constructor(opciones: OpcionesPresentacion) {
    this.documento = opciones.documento;
    this.scheduler = opciones.scheduler;
    this.reloj = opciones.reloj;
    this.reproductorActual = opciones.reproductorActual;
    const d = opciones.documento;
    this.pantalla = buscar(d, "pantalla-reproductor", "section");
    const aplazar = (tarea: () => void) => this.scheduler.despues(RETRASO_PRECARGA_MS, tarea);
    this.relevoVideo = new Relevo(
      buscar(d, "video", "video"),
      ID_VIDEO_SIGUIENTE,
      cargaDeVideo,
      aplazar,
    );
    this.relevoImagen = new Relevo(
      buscar(d, "imagen", "img"),
      ID_IMAGEN_SIGUIENTE,
      cargaDeImagen,
      aplazar,
    );
    this.audio = buscar(d, "audio", "audio");
    this.html = buscar(d, "html", "iframe");
    this.escenario = buscar(d, "escenario", "div");
    this.spinner = buscar(d, "spinner-carga", "div");
    this.mensaje = buscar(d, "mensaje-reproductor", "div");
    this.badgeVersion = buscar(d, "badge-version", "p");
  }

  private get video(): HTMLVideoElement {
    return this.relevoVideo.elemento;
  }

  private get imagen(): HTMLImageElement {
    return this.relevoImagen.elemento;
  }

  /** Subscribe to the player: presents every announced state. */
  readonly listener = (estado: PlayerState): void => {
    this.aplicarAjustesPantalla(estado);
    switch (estado.fase) {
      case "reproduciendo": {
        this.spinner.hidden = true;
        const item = estado.cola[estado.indice];
        if (item === undefined) return;
        if (esEntradaPagina(item)) {
          this.renderizarPagina(item);
        } else {
          this.renderizarItem(item, estado.transicion, estado.transicionMs).catch(
            avisarFallo("renderizarItem"),
          );
        }
        return;
      }
      case "pidiendo_contenido":
      case "descargando":
        this.mostrarMensaje(TEXTO_CARGANDO);
        this.spinner.hidden = false;
        return;
      case "sin_contenido":
        this.spinner.hidden = true;
        this.mostrarSinContenido();
        return;
      case "error_descarga":
        this.spinner.hidden = true;
        this.mostrarMensaje(`Error descargando el contenido (intento ${estado.intentosDescarga}).`);
        return;
      case "arrancando":
      case "detenido":
        // The session layer reports a stop; the pairing screen replaces this one.
        return;
    }
  };

  aplicarAjustesPantalla(estado: AjustesDePantalla): void {
    this.pantalla.classList.remove(...CLASES_ORIENTACION);
    const clase = claseDeOrientacion(estado.orientacion);
    if (clase !== null) this.pantalla.classList.add(clase);
    const ajuste = ajusteDeObjeto(estado.modoAjuste);
    for (const elemento of [...this.relevoVideo.elementos, ...this.relevoImagen.elementos]) {
      elemento.style.setProperty("object-fit", ajuste);
    }
    this.badgeVersion.textContent = `v${VERSION_PAGINA}`;
    this.badgeVersion.hidden = !estado.mostrarBadgeVersion;
  }

  /**
   * Renders one single item, after the exit animation of the outgoing one. A render that starts
   * during another's animation runs on its own; the one that resumes last decides the screen.
   */
  async renderizarItem(
    item: EntradaMedia,
    transicion: string = TRANSICION_POR_DEFECTO,
    transicionMs: number = TRANSICION_MS_POR_DEFECTO,
  ): Promise<void> {
    this.limpiarFin();
    this.detenerMedios();
    this.limpiarAvanceManual();
    this.mensaje.hidden = true;
    this.escenario.hidden = true;

    const saliente = this.elementosDeItem().find((elemento) => !elemento.hidden);
    if (
      transicion !== TRANSICION_POR_DEFECTO &&
      saliente !== undefined &&
      saliente !== this.audio
    ) {
      saliente.style.setProperty("--transicion-ms", `${transicionMs}ms`);
      saliente.classList.add("transicion-saliendo");
      // A name that is not a class token still fades, it only cannot add a movement.
      if (!/\s/.test(transicion)) saliente.classList.add(`transicion-${transicion}`);
      await this.esperar(transicionMs);
    }
    for (const elemento of this.elementosDeItem()) {
      elemento.classList.remove(...CLASES_TRANSICION);
      elemento.hidden = true;
    }

    const fuente = item.rutaLocal || item.ruta;
    switch (elementoDeItem(item.tipo)) {
      case "video": {
        // The twin that already holds this source takes the place of the fixed element.
        const cargado = this.relevoVideo.tomar(fuente);
        this.presentarMedio(
          this.video,
          fuente,
          cargado,
          item.duracionSeg,
          "[debug] video.play() ERROR",
        );
        return;
      }
      case "audio":
        this.presentarMedio(
          this.audio,
          fuente,
          false,
          item.duracionSeg,
          "[debug] audio.play() ERROR",
        );
        return;
      case "html":
        this.html.hidden = false;
        this.html.src = fuente;
        this.cronometrar(duracionDe(item.duracionSeg));
        return;
      case "imagen": {
        const decodificada = this.relevoImagen.tomar(fuente);
        this.imagen.hidden = false;
        if (!decodificada) this.imagen.src = fuente;
        this.cronometrar(duracionDe(item.duracionSeg));
      }
    }
  }

  /**
   * Loads the video or image of the entry that plays next into the hidden twin of its element,
   * and lets go of what the twins held before; null only lets go. Nothing of it is shown until
   * that entry is rendered.
   */
  prepararSiguiente(entrada: QueueItem | null): void {
    const precarga = precargaDe(entrada);
    this.relevoVideo.preparar(precarga?.elemento === "video" ? precarga.url : null);
    this.relevoImagen.preparar(precarga?.elemento === "imagen" ? precarga.url : null);
  }

  renderizarPagina(pagina: EntradaPagina): void {
    this.limpiarFin();
    this.limpiarAvanceManual();
    this.detenerMedios();
    this.mensaje.hidden = true;
    for (const elemento of this.elementosDeItem()) elemento.hidden = true;

    this.escenario.replaceChildren();
    this.escenario.style.setProperty("background", pagina.colorFondo || "#000");
    // The sort is stable: widgets of equal depth keep their order, the later one in front.
    const widgets = [...pagina.widgets].sort((a, b) => (a.z ?? 0) - (b.z ?? 0));
    for (const widget of widgets) {
      const elemento = crearWidget(widget, this.documento, this.avanzar);
      this.escenario.append(elemento);
      if (esVideo(elemento)) {
        repetirAlTerminar(elemento, this.arrancarVideoDeWidget);
        this.arrancarVideoDeWidget(elemento);
      }
    }
    this.escenario.hidden = false;

    if (pagina.avanceManual === true) {
      this.olvidarDuracion();
      if (pagina.orden !== PRIMERA_PAGINA) {
        this.contenedorSeguido = this.escenario;
        // A pause cancels the inactivity return, so a page rendered while paused has none.
        if (!this.pausado) this.reiniciarInactividad();
        this.cancelarTope = this.scheduler.despues(TOPE_AVANCE_MANUAL_MS, () => {
          this.cancelarTope = null;
          this.saltarA(PRIMERA_PAGINA);
        });
      }
      return;
    }
    this.cronometrar(duracionDe(pagina.duracionSeg));
  }

  /** Shows a text alone in the player's message area. */
  mostrarMensaje(texto: string): void {
    this.ocultarContenido();
    this.mensaje.textContent = texto;
    this.mensaje.hidden = false;
  }

  mostrarSinContenido(): void {
    this.ocultarContenido();
    const titulo = this.documento.createElement("h2");
    titulo.textContent = "Televisor vinculado";
    const parrafo = this.documento.createElement("p");
    parrafo.textContent = "Aún no tiene contenido asignado.";
    const pasos = this.documento.createElement("ul");
    pasos.className = "pasos";
    for (const paso of PASOS_SIN_CONTENIDO) {
      const linea = this.documento.createElement("li");
      linea.textContent = paso;
      pasos.append(linea);
    }
    this.mensaje.replaceChildren(titulo, parrafo, pasos);
    this.mensaje.hidden = false;
  }

  /** Stops the single-item media and pauses the scene's. */
  detenerMedios(): void {
    this.vigilancia?.detener();
    this.vigilancia = null;
    for (const medio of [this.video, this.audio]) {
      medio.pause();
      medio.removeAttribute("src");
    }
    for (const medio of this.mediosDelEscenario()) medio.pause();
  }

  pausarReproduccion(): void {
    if (this.pausado) return;
    this.pausado = true;
    this.limpiarFin();
    this.vigilancia?.pausar();
    this.video.pause();
    this.audio.pause();
    for (const medio of this.mediosDelEscenario()) medio.pause();
  }

  /** Plays on what is shown; a timed item gets the rest of its time (pauses count as elapsed). */
  reanudarReproduccion(): void {
    if (!this.pausado) return;
    this.pausado = false;
    this.vigilancia?.reanudar();
    if (!this.video.hidden) {
      this.reproducirMedio(this.video, "[debug] video.play() tras reanudar ERROR");
    }
    if (!this.audio.hidden) {
      this.reproducirMedio(this.audio, "[debug] audio.play() tras reanudar ERROR");
    }
    if (!this.escenario.hidden) {
      for (const medio of this.mediosDelEscenario()) {
        medio.play().catch(registrar("[debug] widget <video>/<audio> tras reanudar ERROR"));
      }
    }
    this.armarRestoDeDuracion();
  }

  reiniciarInactividad(): void {
    this.armarFin(INACTIVIDAD_MS, () => this.saltarA(PRIMERA_PAGINA));
  }

  /** Ends manual-advance tracking; the end timer slot is left to the caller. */
  limpiarAvanceManual(): void {
    this.contenedorSeguido = null;
    this.cancelarTope?.();
    this.cancelarTope = null;
  }

  /** Window blur: no inactivity return while the viewer works inside a web widget. */
  readonly alDesenfocarVentana = (): void => {
    const contenedor = this.contenedorSeguido;
    const foco = this.documento.activeElement;
    if (contenedor !== null && foco !== null && contenedor.contains(foco)) this.limpiarFin();
  };

  /** Window focus: the viewer is back on the page, so the inactivity return starts afresh. */
  readonly alEnfocarVentana = (): void => {
    if (this.contenedorSeguido !== null) this.reiniciarInactividad();
  };

  /**
   * For the session teardown: nothing of the old session goes on playing, sounding or timing
   * behind the pairing screen, and nothing of it is left to show when a new session starts.
   */
  detenerPresentacion(): void {
    this.limpiarFin();
    this.limpiarAvanceManual();
    this.detenerMedios();
    this.olvidarDuracion();
    this.ocultarContenido();
    this.audio.hidden = true;
    this.prepararSiguiente(null);
    this.escenario.replaceChildren();
    // Removing the attribute would leave the old page running; a navigation unloads it.
    this.html.src = "about:blank";
  }

  // -------------------------------------------------------------------------------------------

  private readonly avanzar = (destino: number | undefined): void => {
    if (destino === undefined) this.terminarItem();
    else this.saltarA(destino);
  };

  /** Status texts stand alone: no stale item or page beside them. */
  private ocultarContenido(): void {
    this.video.hidden = true;
    this.imagen.hidden = true;
    this.html.hidden = true;
    this.escenario.hidden = true;
  }

  /** `cargado`: the element already holds the source, loaded ahead of its turn. */
  private presentarMedio(
    medio: HTMLMediaElement,
    fuente: string,
    cargado: boolean,
    duracionSeg: number | undefined,
    textoError: string,
  ): void {
    this.olvidarDuracion();
    medio.hidden = false;
    if (!cargado) medio.src = fuente;
    const vigilancia = new VigilanciaDeMedio({
      medio,
      scheduler: this.scheduler,
      reloj: this.reloj,
      pausada: this.pausado,
      alFallar: (reprodujo) => this.terminarTrasFallo(vigilancia, duracionSeg, reprodujo),
    });
    this.vigilancia = vigilancia;
    // Rendered while paused: it starts on resume.
    if (!this.pausado) this.reproducirMedio(medio, textoError);
  }

  /** A refusal counts against the item that asked, not against one rendered since. */
  private reproducirMedio(medio: HTMLMediaElement, textoError: string): void {
    const vigilancia = this.vigilancia;
    medio.play().catch((error: unknown) => {
      console.error(textoError, error);
      vigilancia?.rechazo(error);
    });
  }

  /**
   * The failed item ends as if its time had run out: its own duration, else a short one, from
   * when it started, so a queue whose every item fails keeps its pace.
   */
  private terminarTrasFallo(
    vigilancia: VigilanciaDeMedio,
    duracionSeg: number | undefined,
    reprodujo: boolean,
  ): void {
    this.duracionMs = duracionDe(duracionSeg, DURACION_TRAS_FALLO_MS);
    this.inicioMs = vigilancia.inicioMs;
    this.motivoFin = reprodujo ? "reproducido" : "fallido";
    if (!this.pausado) this.armarRestoDeDuracion();
  }

  private readonly arrancarVideoDeWidget = (video: HTMLVideoElement): void => {
    // Pausing also keeps autoplay from starting it while the screen is off.
    if (this.pausado) video.pause();
    else video.play().catch(registrar("[debug] widget <video> ERROR"));
  };

  private cronometrar(duracionMs: number): void {
    this.motivoFin = "reproducido";
    this.duracionMs = duracionMs;
    if (this.pausado) {
      this.inicioMs = null;
      return;
    }
    this.inicioMs = this.reloj();
    this.armarFin(duracionMs);
  }

  private olvidarDuracion(): void {
    this.duracionMs = null;
    this.inicioMs = null;
    this.motivoFin = "reproducido";
  }

  /** Arms the end timer with what is left of the remembered duration; none left ends at once. */
  private armarRestoDeDuracion(): void {
    if (this.duracionMs === null) return;
    if (this.inicioMs === null) {
      this.inicioMs = this.reloj();
      this.armarFin(this.duracionMs);
    } else {
      this.armarFin(Math.max(0, this.duracionMs - (this.reloj() - this.inicioMs)));
    }
  }

  private armarFin(ms: number, accion: () => void = () => this.terminarItem(this.motivoFin)): void {
    this.limpiarFin();
    const cancelar = this.scheduler.despues(ms, () => {
      if (this.cancelarFin === cancelar) this.cancelarFin = null;
      accion();
    });
    this.cancelarFin = cancelar;
  }

  private limpiarFin(): void {
    this.cancelarFin?.();
    this.cancelarFin = null;
  }

  private terminarItem(motivo: MotivoFinItem = "reproducido"): void {
    const reproductor = this.reproductorActual();
    if (reproductor !== null) enSegundoPlano("itemTermino", () => reproductor.itemTermino(motivo));
  }

  private saltarA(orden: number): void {
    const reproductor = this.reproductorActual();
    if (reproductor !== null) {
      enSegundoPlano("saltarAPagina", () => reproductor.saltarAPagina(orden));
    }
  }

  private esperar(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.scheduler.despues(ms, resolve);
    });
  }

  private elementosDeItem(): HTMLElement[] {
    return [this.video, this.imagen, this.audio, this.html];
  }

  private mediosDelEscenario(): HTMLMediaElement[] {
    return [...this.escenario.querySelectorAll<HTMLMediaElement>("video, audio")];
  }
}

/** Seconds when set and positive, else the default; a bad value must not spin the loop. */
function duracionDe(
  duracionSeg: number | undefined,
  porDefectoMs: number = DURACION_POR_DEFECTO_MS,
): number {
  return duracionSeg !== undefined && Number.isFinite(duracionSeg) && duracionSeg > 0
    ? duracionSeg * 1000
    : porDefectoMs;
}

function buscar<K extends keyof HTMLElementTagNameMap>(
  documento: Document,
  id: string,
  etiqueta: K,
): HTMLElementTagNameMap[K] {
  const elemento = documento.getElementById(id);
  if (elemento === null || elemento.localName !== etiqueta) {
    throw new Error(`Falta el elemento <${etiqueta} id="${id}"> de la página`);
  }
  return elemento as HTMLElementTagNameMap[K];
}

function esVideo(elemento: HTMLElement): elemento is HTMLVideoElement {
  return elemento.localName === "video";
}

function registrar(texto: string): (error: unknown) => void {
  return (error) => console.error(texto, error);
}

function avisarFallo(operacion: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operacion}:`, error);
}

/** Runs work that nobody awaits; a failure is only written to the console. */
function enSegundoPlano(operacion: string, tarea: () => unknown): void {
  try {
    Promise.resolve(tarea()).catch(avisarFallo(operacion));
  } catch (error) {
    avisarFallo(operacion)(error);
  }
}
