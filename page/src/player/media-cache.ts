import {
  archivosDeEntrada,
  esEntradaPagina,
  idsDeMedia,
  tipoMime,
  type MediaFile,
  type QueueItem,
} from "./content-model";
import {
  revocarUrlLocal,
  type Bytes,
  type CrearUrlLocal,
  type DescargarArchivo,
  type ProgresoDescarga,
  type RevocarUrlLocal,
} from "./download";

/** The part of the host adapter the cache uses: the content store, keyed by media id. */
export interface AlmacenDeContenido {
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Bytes | null>;
}

export interface OpcionesMediaCache {
  nativePlatform: AlmacenDeContenido;
  descargarArchivo: DescargarArchivo;
  crearUrlLocal: CrearUrlLocal;
  /** Must release what `crearUrlLocal` made; the engine's blob revoker by default. */
  revocarUrlLocal?: RevocarUrlLocal;
  /** Told of each file the store was found to hold, or took, under its media id. */
  alAlmacenar?: (id: string) => void;
}

/** Whether the caller's work is still current. */
export type EsVigente = () => boolean;

/** Whether the player has skipped the entry at an index. */
export type EstaSaltado = (indice: number) => boolean;

/**
 * "listo": the file has its local URL in the entry; "obsoleto": the caller's work stopped being
 * current and nothing more was done; "fallido": no bytes could be obtained.
 */
export type ResultadoArchivo = "listo" | "obsoleto" | "fallido";

/** Local URLs, the content store and prefetching of media files for one player. */
export class MediaCache {
  private readonly almacen: AlmacenDeContenido;
  private readonly descargar: DescargarArchivo;
  private readonly crearUrl: CrearUrlLocal;
  private readonly revocarUrl: RevocarUrlLocal;

  private readonly alAlmacenar: (id: string) => void;

  private readonly urlsLocales = new Map<string, string>();
  /** Media ids whose file is known to be in the content store. */
  private readonly almacenados = new Set<string>();
  private readonly precargasEnCurso = new Map<string, Promise<Bytes>>();
  private precargaSiguiente: AbortController | undefined;
  private calentamiento: AbortController | undefined;

  constructor(opciones: OpcionesMediaCache) {
    this.almacen = opciones.nativePlatform;
    this.descargar = opciones.descargarArchivo;
    this.crearUrl = opciones.crearUrlLocal;
    this.revocarUrl = opciones.revocarUrlLocal ?? revocarUrlLocal;
    this.alAlmacenar = opciones.alAlmacenar ?? (() => undefined);
  }

  /** Whether the file of the media id is known to be in the content store. */
  estaAlmacenado(id: string): boolean {
    return this.almacenados.has(id);
  }

  /** After a clean-up of the store: only the files of `conservados` are known to be there. */
  olvidarAlmacenadosSalvo(conservados: ReadonlySet<string>): void {
    for (const id of this.almacenados) {
      if (!conservados.has(id)) this.almacenados.delete(id);
    }
  }

  /** Makes one file of the entry playable: local URL, else content store, else download. */
  async obtenerArchivo(
    entrada: QueueItem,
    archivo: MediaFile,
    esVigente: EsVigente,
    alProgresar?: ProgresoDescarga,
  ): Promise<ResultadoArchivo> {
    if (this.urlsLocales.has(archivo.id)) {
      this.asignarUrlLocal(entrada, archivo);
      return "listo";
    }

    const guardado = await this.leerDelAlmacen(archivo.id);
    if (!esVigente()) return "obsoleto";
    if (guardado) {
      this.asignarUrlLocal(entrada, archivo, guardado);
      return "listo";
    }

    let bytes: Bytes;
    try {
      bytes = await this.descargarParaReproducir(archivo, (recibidos, total, lenta) => {
        if (esVigente()) alProgresar?.(recibidos, total, lenta);
      });
    } catch {
      return esVigente() ? "fallido" : "obsoleto";
    }
    // Stale bytes are neither stored nor assigned.
    if (!esVigente()) return "obsoleto";
    await this.escribirEnAlmacen(archivo.id, bytes);
    if (!esVigente()) return "obsoleto";
    this.asignarUrlLocal(entrada, archivo, bytes);
    return "listo";
  }

  /**
   * Writes the file's local URL into the entry (into every widget showing it on a page), making
   * the URL from `bytes` when the file has none yet. On any failure the entry keeps its S3 address.
   */
  asignarUrlLocal(entrada: QueueItem, archivo: MediaFile, bytes?: Bytes | null): void {
    try {
      let url = this.urlsLocales.get(archivo.id);
      if (url === undefined) {
        if (!bytes) return;
        url = this.crearUrl(bytes, tipoMime(archivo.tipo));
        this.urlsLocales.set(archivo.id, url);
      }
      if (esEntradaPagina(entrada)) {
        for (const widget of entrada.widgets) {
          if (widget.mediaId === archivo.id) widget.rutaLocal = url;
        }
      } else {
        entrada.rutaLocal = url;
      }
    } catch {
      // Presentation falls back to `ruta`.
    }
  }

  /** Fills the store and the local URLs for the entry's files, in order; never fails. */
  async precargarEntrada(entrada: QueueItem, senal: AbortSignal): Promise<void> {
    try {
      for (const archivo of archivosDeEntrada(entrada)) {
        if (senal.aborted) return;
        if (this.urlsLocales.has(archivo.id)) {
          this.asignarUrlLocal(entrada, archivo);
          continue;
        }

        const guardado = await this.leerDelAlmacen(archivo.id);
        if (senal.aborted) return;
        if (guardado) {
          this.asignarUrlLocal(entrada, archivo, guardado);
          continue;
        }

        // Registered so that a download for playback of the same file can share it.
        const descarga = this.descargar(archivo.ruta, undefined, senal);
        this.precargasEnCurso.set(archivo.id, descarga);
        let bytes: Bytes;
        try {
          bytes = await descarga;
        } catch {
          return;
        } finally {
          if (this.precargasEnCurso.get(archivo.id) === descarga) {
            this.precargasEnCurso.delete(archivo.id);
          }
        }

        if (senal.aborted) return;
        await this.escribirEnAlmacen(archivo.id, bytes);
        if (senal.aborted) return;
        this.asignarUrlLocal(entrada, archivo, bytes);
      }
    } catch {
      // A prefetch leaves no trace: the entry is prepared later for playback.
    }
  }

  /**
   * Replaces the running prefetch of the next entry with one of `entrada`. Nobody needs to await
   * it; it answers whether every file of the entry ended up with its local URL while this
   * prefetch was still the current one (false once replaced or cancelled).
   */
  async precargarSiguiente(entrada: QueueItem): Promise<boolean> {
    this.precargaSiguiente?.abort();
    const control = new AbortController();
    this.precargaSiguiente = control;
    try {
      await this.precargarEntrada(entrada, control.signal);
    } catch (error) {
      avisarFallo("precargarSiguiente")(error);
      return false;
    }
    return (
      !control.signal.aborted &&
      archivosDeEntrada(entrada).every((archivo) => this.urlsLocales.has(archivo.id))
    );
  }

  cancelarPrecargaSiguiente(): void {
    this.precargaSiguiente?.abort();
    this.precargaSiguiente = undefined;
  }

  /**
   * Prefetches a new queue from index 2 on, one entry at a time (0 is being prepared, 1 is the
   * next-entry prefetch's); not awaited.
   */
  calentarCola(cola: readonly QueueItem[], estaSaltado: EstaSaltado): void {
    if (cola.length <= 2) return;
    this.calentamiento?.abort();
    const control = new AbortController();
    this.calentamiento = control;
    this.calentar(cola, estaSaltado, control.signal).catch(avisarFallo("calentarCola"));
  }

  cancelarCalentamiento(): void {
    this.calentamiento?.abort();
    this.calentamiento = undefined;
  }

  /**
   * Revokes the local URLs of media that no entry of `cola` uses, so files of past queues do not
   * stay in memory; a released file that returns is read again from the content store.
   */
  liberarNoUsados(cola: readonly QueueItem[]): void {
    const enUso = idsDeMedia(cola);
    for (const [id, url] of this.urlsLocales) {
      if (enUso.has(id)) continue;
      this.urlsLocales.delete(id);
      try {
        this.revocarUrl(url);
      } catch {
        // Nothing more can be done about it; the map no longer hands it out.
      }
    }
  }

  private async calentar(
    cola: readonly QueueItem[],
    estaSaltado: EstaSaltado,
    senal: AbortSignal,
  ): Promise<void> {
    for (let indice = 2; indice < cola.length; indice += 1) {
      if (senal.aborted) return;
      const entrada = cola[indice];
      if (entrada === undefined || estaSaltado(indice)) continue;
      await this.precargarEntrada(entrada, senal);
    }
  }

  /** Shares a prefetch already downloading the file, else the primary, then the fallback. */
  private async descargarParaReproducir(
    archivo: MediaFile,
    alProgresar: ProgresoDescarga,
  ): Promise<Bytes> {
    const precarga = this.precargasEnCurso.get(archivo.id);
    if (precarga) {
      try {
        return await precarga;
      } catch {
        // An aborted or failed prefetch: download it ourselves.
      }
    }
    try {
      return await this.descargar(archivo.ruta, undefined, undefined, alProgresar);
    } catch (error) {
      if (archivo.rutaRespaldo === undefined) throw error;
      return await this.descargar(archivo.rutaRespaldo, undefined, undefined, alProgresar);
    }
  }

  /** A failed lookup counts as a miss. */
  private async leerDelAlmacen(id: string): Promise<Bytes | null> {
    let guardado: Bytes | null;
    try {
      guardado = await this.almacen.loadFromDisk(id);
    } catch {
      return null;
    }
    if (guardado) this.anotarAlmacenado(id);
    return guardado;
  }

  /** A failed write only leaves the file out of the store. */
  private async escribirEnAlmacen(id: string, bytes: Bytes): Promise<void> {
    try {
      await this.almacen.saveToDisk(id, bytes);
    } catch {
      // Downloaded again the next time it is needed.
      return;
    }
    this.anotarAlmacenado(id);
  }

  private anotarAlmacenado(id: string): void {
    this.almacenados.add(id);
    try {
      this.alAlmacenar(id);
    } catch (error) {
      avisarFallo("alAlmacenar")(error);
    }
  }
}

function avisarFallo(operacion: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operacion}:`, error);
}
