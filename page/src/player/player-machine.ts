import { ListenerSet, type Listener } from "../common/listener-set";
import {
  relojDelSistema,
  SchedulerDelMotor,
  type Cancelar,
  type Reloj,
  type Scheduler,
} from "../common/scheduler";
import { SingleFlight } from "../common/single-flight";
import { textoIso } from "../common/iso-time";
import type { BackendClient, PlaybackEvent } from "../session/backend-client";
import { esBackendError } from "../session/backend-error";
import {
  AJUSTES_POR_DEFECTO,
  archivosDeEntrada,
  esEntradaPagina,
  normalizarContenido,
  widgetsConMediaDistinta,
  type AjustesVisualizacion,
  type NormalizedContent,
  type QueueItem,
} from "./content-model";
import type { ContentUpdateWatcher } from "./content-update-watcher";
import type { CrearUrlLocal, DescargarArchivo, RevocarUrlLocal } from "./download";
import {
  CLAVE_ULTIMO_CONTENIDO,
  contenidoGuardado,
  LimpiezaDelAlmacen,
  type AlmacenConLimpieza,
} from "./store-cleanup";
import { MediaCache, type ResultadoArchivo } from "./media-cache";

// ---------------------------------------------------------------------------------------------
// The published state.

export type FaseReproductor =
  | "arrancando"
  | "pidiendo_contenido"
  | "descargando"
  | "error_descarga"
  | "reproduciendo"
  | "sin_contenido"
  | "detenido";

export interface ProgresoDescargaEstado {
  readonly bytesDescargados: number;
  readonly bytesTotales: number | null;
  readonly conexionLenta: boolean;
}

/** Replaced whole on every change; only the queue entries' `rutaLocal` is written in place. */
export interface PlayerState extends Readonly<AjustesVisualizacion> {
  readonly fase: FaseReproductor;
  readonly cola: readonly QueueItem[];
  readonly indice: number;
  readonly intentosDescarga: number;
  readonly actualizacionPendiente: boolean;
  /** ISO 8601 in UTC with milliseconds; set on every entry into "reproduciendo". */
  readonly inicioReproduccion: string | null;
  readonly progresoDescarga: ProgresoDescargaEstado | null;
  readonly contenidoFallaCronicamente: boolean;
}

export const ESTADO_INICIAL: PlayerState = Object.freeze({
  fase: "arrancando",
  cola: [],
  indice: 0,
  intentosDescarga: 0,
  actualizacionPendiente: false,
  inicioReproduccion: null,
  ...AJUSTES_POR_DEFECTO,
  progresoDescarga: null,
  contenidoFallaCronicamente: false,
});

/**
 * Why the entry on screen ended: "fallido" when its media could not play at all, which is not
 * proof of play.
 */
export type MotivoFinItem = "reproducido" | "fallido";

// ---------------------------------------------------------------------------------------------
// Collaborators, as far as the machine uses them.

export type BackendDelReproductor = Pick<
  BackendClient,
  "fetchAssignedContent" | "reportSync" | "reportPlayback"
>;

export type VigilanteDeContenido = Pick<ContentUpdateWatcher, "onChanged" | "start" | "stop">;

export interface PlataformaDelReproductor extends AlmacenConLimpieza {
  enterKiosk(): Promise<void>;
  preventSleep(on: boolean): Promise<void>;
}

export interface OpcionesPlayerMachine {
  backendClient: BackendDelReproductor;
  contentUpdates: VigilanteDeContenido;
  nativePlatform: PlataformaDelReproductor;
  descargarArchivo: DescargarArchivo;
  crearUrlLocal: CrearUrlLocal;
  revocarUrlLocal?: RevocarUrlLocal;
  scheduler?: Scheduler;
  reloj?: Reloj;
}

// ---------------------------------------------------------------------------------------------
// Constants and decisions.

const LIMITE_INTENTOS = 3;
const PAUSA_CRONICA_MS = 60_000;
const RONDAS_CRONICAS = 2;

/** The one error type of the player; raised when an entry's preparation runs out of time. */
export class ItemTimeoutError extends Error {
  override readonly name = "ItemTimeoutError";

  constructor(readonly limiteMs: number) {
    super(`Procesamiento del item excedió el límite de ${limiteMs}ms`);
  }
}

/** Time allowed to prepare an entry: every file beyond the first gets its own download limit. */
export function limitePreparacionMs(archivos: number): number {
  return 360_000 + 300_000 * Math.max(archivos - 1, 0);
}

/** Delay before retrying an entry that has failed `intentos` times (0 counts as 1). */
export function retrasoReintentoMs(intentos: number): number {
  if (intentos <= 1) return 5_000;
  if (intentos === 2) return 10_000;
  if (intentos === 3) return 20_000;
  return 30_000;
}

/** The first index after `indice`, cyclically, that is not skipped; the plain next one when all are. */
export function siguienteIndice(
  indice: number,
  longitud: number,
  saltados: ReadonlySet<number>,
): number {
  if (longitud <= 0) return 0;
  for (let paso = 1; paso <= longitud; paso += 1) {
    const candidato = (indice + paso) % longitud;
    if (!saltados.has(candidato)) return candidato;
  }
  return (indice + 1) % longitud;
}

export interface ContadoresCronicos {
  readonly avances: number;
  readonly rondas: number;
}

export interface DecisionAvance {
  readonly siguiente: number;
  readonly contadores: ContadoresCronicos;
  /** Whether the advance waits and marks the content as failing chronically. */
  readonly cronico: boolean;
}

/** Where an advance goes, and the bookkeeping that detects a queue that keeps failing as a whole. */
export function decidirAvance(
  indice: number,
  longitud: number,
  saltados: ReadonlySet<number>,
  contadores: ContadoresCronicos,
): DecisionAvance {
  const todoSaltado = longitud > 0 && saltados.size >= longitud;
  let nuevos: ContadoresCronicos = { avances: 0, rondas: 0 };
  if (todoSaltado) {
    const avances = contadores.avances + 1;
    nuevos =
      avances >= longitud
        ? { avances: 0, rondas: contadores.rondas + 1 }
        : { avances, rondas: contadores.rondas };
  }
  return {
    siguiente: siguienteIndice(indice, longitud, saltados),
    contadores: nuevos,
    cronico: todoSaltado && nuevos.rondas >= RONDAS_CRONICAS,
  };
}

/** One event per media file of the entry that stopped being shown, all with the same times. */
export function eventosDeReproduccion(
  entrada: QueueItem | undefined,
  inicioReproduccion: string | null,
  ahoraMs: number,
): PlaybackEvent[] {
  if (entrada === undefined) return [];
  const fin = textoIso(ahoraMs);
  const inicio = inicioReproduccion ?? fin;
  const duracionSeg = Math.max(0, Math.round((Date.parse(fin) - Date.parse(inicio)) / 1000));
  const ids = esEntradaPagina(entrada)
    ? widgetsConMediaDistinta(entrada).map((widget) => widget.mediaId)
    : [entrada.id];
  return ids.map((mulUuid) => ({ mulUuid, inicio, fin, duracionSeg }));
}

const CLAVES_AJUSTES = [
  "transicion",
  "transicionMs",
  "orientacion",
  "modoAjuste",
  "mostrarBadgeConexion",
  "mostrarBadgeVersion",
] as const satisfies readonly (keyof AjustesVisualizacion)[];

function ajustesDe(fuente: AjustesVisualizacion): AjustesVisualizacion {
  const {
    transicion,
    transicionMs,
    orientacion,
    modoAjuste,
    mostrarBadgeConexion,
    mostrarBadgeVersion,
  } = fuente;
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
export function ajustesConRespaldo(
  respuesta: unknown,
  actuales: AjustesVisualizacion,
): AjustesVisualizacion {
  const crudo: Record<string, unknown> = { ...ajustesDe(actuales) };
  if (typeof respuesta === "object" && respuesta !== null) {
    for (const clave of CLAVES_AJUSTES) {
      const valor: unknown = (respuesta as Record<string, unknown>)[clave];
      if (valor !== undefined && valor !== null) crudo[clave] = valor;
    }
  }
  // Normalising reads each value the same way a fetched answer is read.
  return ajustesDe(normalizarContenido(crudo));
}

/** Settles like `trabajo`, or fails with `ItemTimeoutError` when the limit passes first. */
export function conLimiteDeTiempo<T>(
  trabajo: Promise<T>,
  limiteMs: number,
  scheduler: Scheduler,
): Promise<T> {
  return new Promise<T>((resolver, rechazar) => {
    const cancelar = scheduler.despues(limiteMs, () => rechazar(new ItemTimeoutError(limiteMs)));
    trabajo.then(
      (valor) => {
        cancelar();
        resolver(valor);
      },
      (error: unknown) => {
        cancelar();
        rechazar(error);
      },
    );
  });
}

/**
 * One `SingleFlight` per generation: a chain made stale by a requeue may run on until its download
 * ends, and must not keep the current generation's item end or retry out.
 */
class GuardiaPorGeneracion {
  private readonly guardias = new Map<number, SingleFlight<[() => Promise<void>]>>();

  async run(generacion: number, paso: () => Promise<void>): Promise<void> {
    let guardia = this.guardias.get(generacion);
    if (guardia === undefined) {
      guardia = new SingleFlight((tarea: () => Promise<void>) => tarea());
      this.guardias.set(generacion, guardia);
    }
    try {
      await guardia.run(paso);
    } finally {
      if (!guardia.ocupado && this.guardias.get(generacion) === guardia) {
        this.guardias.delete(generacion);
      }
    }
  }
}

function avisarFallo(operacion: string): (error: unknown) => void {
  return (error) => console.warn(`Falló ${operacion}:`, error);
}

// ---------------------------------------------------------------------------------------------
// The machine.

/** Fetches the assigned content and plays its queue in an endless loop. */
export class PlayerMachine {
  private readonly backend: BackendDelReproductor;
  private readonly vigilante: VigilanteDeContenido;
  private readonly plataforma: PlataformaDelReproductor;
  private readonly scheduler: Scheduler;
  private readonly reloj: Reloj;
  private readonly cache: MediaCache;
  private readonly limpieza: LimpiezaDelAlmacen;
  private readonly suscriptores = new ListenerSet<PlayerState>();
  private readonly suscriptoresSiguiente = new ListenerSet<QueueItem | null>();
  /** Whether the last word to those subscribers was an entry, which a null then withdraws. */
  private siguienteAnunciado = false;

  private estado: PlayerState = ESTADO_INICIAL;
  /** Set at the first moment of a stop, so work running during its wait already sees it. */
  private detenida = false;
  private generacion = 0;
  private readonly saltados = new Set<number>();
  private contadores: ContadoresCronicos = { avances: 0, rondas: 0 };
  private cancelarReintento: Cancelar | null = null;
  private suenoSolicitado = false;
  private readonly guardiaFetch = new SingleFlight(() => this.pasoFetch());
  private readonly guardiaFinItem = new GuardiaPorGeneracion();
  private readonly guardiaReintento = new GuardiaPorGeneracion();
  private desuscribirCambios: (() => void) | null = null;
  /**
   * The queue whose content load still owes its clean-up of the store. Kept by identity, not by
   * generation: an entry's time-out starts a new generation within the same load.
   */
  private limpiezaPendiente: readonly QueueItem[] | null = null;

  constructor(
    opciones: OpcionesPlayerMachine,
    private readonly token: string,
  ) {
    this.backend = opciones.backendClient;
    this.vigilante = opciones.contentUpdates;
    this.plataforma = opciones.nativePlatform;
    this.scheduler = opciones.scheduler ?? new SchedulerDelMotor();
    this.reloj = opciones.reloj ?? relojDelSistema;
    this.cache = new MediaCache({
      nativePlatform: opciones.nativePlatform,
      descargarArchivo: opciones.descargarArchivo,
      crearUrlLocal: opciones.crearUrlLocal,
      revocarUrlLocal: opciones.revocarUrlLocal,
      alAlmacenar: () => this.limpiarSiTodoAlmacenado(),
    });
    this.limpieza = new LimpiezaDelAlmacen(opciones.nativePlatform);
  }

  getState(): PlayerState {
    return this.estado;
  }

  onStateChanged(listener: Listener<PlayerState>): () => void {
    return this.suscriptores.subscribe(listener);
  }

  /**
   * Told the entry that follows the one on screen once all its files play from local URLs, so
   * that it can be made ready ahead of its turn; told null whenever that entry is no longer
   * known to be ready (a new one is being prefetched, the queue changed, the player stopped).
   */
  onSiguientePreparado(listener: Listener<QueueItem | null>): () => void {
    return this.suscriptoresSiguiente.subscribe(listener);
  }

  /** Completes once kiosk mode was asked for and the first content load has run. */
  async start(): Promise<void> {
    if (!this.estaEn("arrancando")) return;
    this.publicar({ fase: "pidiendo_contenido" });
    this.desuscribirCambios = this.vigilante.onChanged((respuesta, requiereReencolar) =>
      this.alCambiar(respuesta, requiereReencolar),
    );
    this.vigilante.start();
    const kiosco = this.plataforma.enterKiosk().catch(() => undefined);
    try {
      await this.cargarContenido();
    } finally {
      await kiosco;
    }
  }

  async itemTermino(motivo: MotivoFinItem = "reproducido"): Promise<void> {
    if (!this.estaEn("reproduciendo")) return;
    await this.guardiaFinItem.run(this.generacion, async () => {
      if (motivo === "reproducido") this.reportarReproduccion();
      if (await this.cargarSiHayPendiente()) return;
      await this.avanzar();
    });
  }

  async saltarAPagina(orden: number): Promise<void> {
    if (!this.estaEn("reproduciendo")) return;
    await this.guardiaFinItem.run(this.generacion, async () => {
      this.reportarReproduccion();
      if (await this.cargarSiHayPendiente()) return;
      const destino = this.estado.cola.findIndex(
        (entrada) => esEntradaPagina(entrada) && entrada.orden === orden,
      );
      if (destino < 0) {
        await this.avanzar();
        return;
      }
      this.publicarPasoNuevo({ indice: destino, fase: "descargando" });
      await this.prepararConLimite();
    });
  }

  /** Runs without the entry's time limit: each download keeps its own limits. */
  async reintentarDescarga(): Promise<void> {
    if (!this.estaEn("error_descarga")) return;
    this.cancelarTimerReintento();
    const generacion = this.generacion;
    await this.guardiaReintento.run(generacion, async () => {
      const entrada = this.estado.cola[this.estado.indice];
      if (entrada === undefined) return;
      await this.concluirPreparacion(await this.obtenerArchivos(entrada, generacion), generacion);
    });
  }

  /** Final; a second call does nothing. */
  async detenerPorPerdidaAutorizacion(): Promise<void> {
    if (this.detenida) return;
    this.detenida = true;
    this.vigilante.stop();
    this.desuscribirCambios?.();
    this.desuscribirCambios = null;
    this.cancelarTimerReintento();
    this.cancelarPrecargaSiguiente();
    this.cache.cancelarCalentamiento();
    await this.pedirSueno(false);
    this.suenoSolicitado = false;
    this.publicar({ fase: "detenido" });
  }

  // -------------------------------------------------------------------------------------------
  // Content.

  private async cargarContenido(): Promise<void> {
    for (;;) {
      const repetir = await this.guardiaFetch.run();
      // Another load is fetching; it prepares what it finds.
      if (repetir === undefined) return;
      if (!repetir) break;
    }
    if (this.estado.fase === "descargando") await this.prepararConLimite();
  }

  /** True only when a change that needs a new queue arrived during a load that came out empty. */
  private async pasoFetch(): Promise<boolean> {
    const generacion = this.generacion;
    const ajustesPrevios = ajustesDe(this.estado);
    let contenido: NormalizedContent | null;
    try {
      const respuesta = await this.backend.fetchAssignedContent(this.token);
      if (!this.esVigente(generacion)) return false;
      contenido = normalizarContenido(respuesta);
      await this.guardarUltimoContenido(respuesta);
    } catch (error) {
      if (esBackendError(error) && error.tipo === "autenticacion") {
        await this.detenerPorPerdidaAutorizacion();
        return false;
      }
      if (!this.esVigente(generacion)) return false;
      contenido = await this.leerUltimoContenido();
    }
    if (!this.esVigente(generacion)) return false;

    const version = contenido?.versionRecibida;
    if (version !== undefined && version !== null) {
      await this.backend.reportSync(this.token, version, true).catch(() => undefined);
      if (!this.esVigente(generacion)) return false;
    }

    const cola = contenido?.items ?? [];
    const ajustes = contenido ? ajustesDe(contenido) : ajustesPrevios;
    if (cola.length === 0) {
      await this.pedirSueno(false);
      this.suenoSolicitado = false;
      if (!this.esVigente(generacion)) return false;
      const pendiente = this.estado.actualizacionPendiente;
      this.reiniciarSaltos();
      this.cache.cancelarCalentamiento();
      this.publicarPasoNuevo({
        ...ajustes,
        fase: "sin_contenido",
        cola,
        indice: 0,
        actualizacionPendiente: false,
      });
      this.liberarMediaNoUsada(cola);
      this.deberLimpieza();
      return pendiente;
    }

    this.reiniciarSaltos();
    this.publicarPasoNuevo({ ...ajustes, fase: "descargando", cola, indice: 0 });
    this.liberarMediaNoUsada(cola);
    this.deberLimpieza();
    this.cache.calentarCola(cola, (indice) => this.saltados.has(indice));
    return false;
  }

  /** Each content load cleans the store once, when every file of its queue is stored. */
  private deberLimpieza(): void {
    this.limpiezaPendiente = this.estado.cola;
    this.limpiarSiTodoAlmacenado();
  }

  /**
   * Entries the player has given up on do not hold the clean-up back: their ids are kept
   * anyway, and their files may never come.
   */
  private limpiarSiTodoAlmacenado(): void {
    const cola = this.limpiezaPendiente;
    const enJuego = (): boolean => cola === this.estado.cola && !this.detenida;
    if (cola === null || !enJuego()) return;
    const pendientes = cola.some(
      (entrada, indice) =>
        !this.saltados.has(indice) &&
        archivosDeEntrada(entrada).some((archivo) => !this.cache.estaAlmacenado(archivo.id)),
    );
    if (pendientes) return;
    this.limpiezaPendiente = null;
    this.limpieza
      .limpiar(cola, enJuego)
      .then((conservados) => {
        if (conservados) this.cache.olvidarAlmacenadosSalvo(conservados);
      })
      .catch(avisarFallo("limpiarAlmacen"));
  }

  /** Media of past queues would otherwise stay in memory for the life of the player. */
  private liberarMediaNoUsada(cola: readonly QueueItem[]): void {
    this.cancelarPrecargaSiguiente();
    this.cache.liberarNoUsados(cola);
  }

  private async guardarUltimoContenido(respuesta: unknown): Promise<void> {
    try {
      const bytes = new TextEncoder().encode(JSON.stringify(respuesta));
      await this.plataforma.saveToDisk(CLAVE_ULTIMO_CONTENIDO, bytes);
    } catch {
      // The previous copy stays; it is only a fallback.
    }
  }

  /** None when nothing is stored; fails when the stored answer cannot be read as content. */
  private async leerUltimoContenido(): Promise<NormalizedContent | null> {
    let bytes: Uint8Array | null;
    try {
      bytes = await this.plataforma.loadFromDisk(CLAVE_ULTIMO_CONTENIDO);
    } catch {
      return null;
    }
    if (bytes === null) return null;
    return contenidoGuardado(bytes);
  }

  private reiniciarSaltos(): void {
    this.saltados.clear();
    this.contadores = { avances: 0, rondas: 0 };
  }

  private alCambiar(respuesta: unknown, requiereReencolar: boolean): void {
    const ajustes = ajustesConRespaldo(respuesta, this.estado);
    if (!requiereReencolar) {
      this.publicar(ajustes);
      return;
    }
    switch (this.estado.fase) {
      case "descargando":
      case "error_descarga":
      case "reproduciendo":
        this.generacion += 1;
        this.cancelarTimerReintento();
        this.cancelarPrecargaSiguiente();
        this.cache.cancelarCalentamiento();
        this.publicar({ ...ajustes, actualizacionPendiente: false, fase: "pidiendo_contenido" });
        this.cargarContenido().catch(avisarFallo("cargarContenido"));
        return;
      case "pidiendo_contenido":
        this.publicar({ ...ajustes, actualizacionPendiente: true });
        return;
      case "sin_contenido":
        this.publicar({ fase: "pidiendo_contenido" });
        this.cargarContenido().catch(avisarFallo("cargarContenido"));
        return;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Walking the queue.

  private async prepararConLimite(): Promise<void> {
    const generacion = this.generacion;
    const entrada = this.estado.cola[this.estado.indice];
    if (entrada === undefined) return;
    const limiteMs = limitePreparacionMs(archivosDeEntrada(entrada).length);
    let resultado: ResultadoArchivo;
    try {
      resultado = await conLimiteDeTiempo(
        this.obtenerArchivos(entrada, generacion),
        limiteMs,
        this.scheduler,
      );
    } catch (error) {
      if (!(error instanceof ItemTimeoutError)) throw error;
      if (!this.esVigente(generacion)) return;
      // The preparation runs on, but its late results are dropped.
      this.generacion += 1;
      await this.intentoFallido();
      return;
    }
    await this.concluirPreparacion(resultado, generacion);
  }

  /** Makes every file of the entry playable; "listo" only while still current. */
  private async obtenerArchivos(entrada: QueueItem, generacion: number): Promise<ResultadoArchivo> {
    const esVigente = (): boolean => this.esVigente(generacion);
    for (const archivo of archivosDeEntrada(entrada)) {
      const resultado = await this.cache.obtenerArchivo(
        entrada,
        archivo,
        esVigente,
        (bytesDescargados, bytesTotales, conexionLenta) =>
          this.publicar({
            progresoDescarga: { bytesDescargados, bytesTotales, conexionLenta },
          }),
      );
      if (resultado !== "listo") return resultado;
    }
    return esVigente() ? "listo" : "obsoleto";
  }

  private async concluirPreparacion(
    resultado: ResultadoArchivo,
    generacion: number,
  ): Promise<void> {
    if (!this.esVigente(generacion)) return;
    if (resultado === "listo") await this.entrarEnReproduccion();
    else if (resultado === "fallido") await this.intentoFallido();
  }

  private async intentoFallido(): Promise<void> {
    const intentos = this.estado.intentosDescarga + 1;
    if (intentos >= LIMITE_INTENTOS) {
      this.saltados.add(this.estado.indice);
      this.limpiarSiTodoAlmacenado();
      await this.avanzar();
      return;
    }
    this.publicar({ intentosDescarga: intentos, fase: "error_descarga", progresoDescarga: null });
    this.armarReintento();
  }

  private armarReintento(): void {
    this.cancelarTimerReintento();
    this.cancelarReintento = this.scheduler.despues(
      retrasoReintentoMs(this.estado.intentosDescarga),
      () => {
        this.cancelarReintento = null;
        this.reintentarDescarga().catch(avisarFallo("reintentarDescarga"));
      },
    );
  }

  private cancelarTimerReintento(): void {
    this.cancelarReintento?.();
    this.cancelarReintento = null;
  }

  private async entrarEnReproduccion(): Promise<void> {
    this.publicarPasoNuevo({
      fase: "reproduciendo",
      inicioReproduccion: textoIso(this.reloj()),
    });
    const { cola, indice } = this.estado;
    const siguiente = cola[siguienteIndice(indice, cola.length, this.saltados)];
    if (siguiente !== undefined) this.precargarSiguiente(siguiente);
    if (this.suenoSolicitado) return;
    await this.pedirSueno(true);
    this.suenoSolicitado = true;
    if (this.detenida) {
      await this.pedirSueno(false);
      this.suenoSolicitado = false;
    }
  }

  private async avanzar(): Promise<void> {
    const { cola, indice } = this.estado;
    const decision = decidirAvance(indice, cola.length, this.saltados, this.contadores);
    this.contadores = decision.contadores;
    const generacion = this.generacion;
    this.publicarPasoNuevo({
      indice: decision.siguiente,
      fase: "descargando",
      contenidoFallaCronicamente: decision.cronico,
    });
    if (decision.cronico) {
      await new Promise<void>((listo) => this.scheduler.despues(PAUSA_CRONICA_MS, listo));
      if (!this.esVigente(generacion)) return;
    }
    await this.prepararConLimite();
  }

  private precargarSiguiente(entrada: QueueItem): void {
    this.anunciarSiguiente(null);
    this.cache
      .precargarSiguiente(entrada)
      .then((lista) => {
        if (lista && !this.detenida) this.anunciarSiguiente(entrada);
      })
      .catch(avisarFallo("precargarSiguiente"));
  }

  private cancelarPrecargaSiguiente(): void {
    this.cache.cancelarPrecargaSiguiente();
    this.anunciarSiguiente(null);
  }

  private anunciarSiguiente(entrada: QueueItem | null): void {
    if (entrada === null && !this.siguienteAnunciado) return;
    this.siguienteAnunciado = entrada !== null;
    this.suscriptoresSiguiente.notify(entrada);
  }

  /** At an item end or page jump: a change that arrived during a fetch is fetched now. */
  private async cargarSiHayPendiente(): Promise<boolean> {
    if (!this.estado.actualizacionPendiente) return false;
    this.publicar({ actualizacionPendiente: false, fase: "pidiendo_contenido" });
    await this.cargarContenido();
    return true;
  }

  /** Proof of play of the entry on screen; lost when it fails. */
  private reportarReproduccion(): void {
    const { cola, indice, inicioReproduccion } = this.estado;
    const eventos = eventosDeReproduccion(cola[indice], inicioReproduccion, this.reloj());
    if (eventos.length === 0) return;
    this.backend.reportPlayback(this.token, eventos).catch(avisarFallo("reportPlayback"));
  }

  // -------------------------------------------------------------------------------------------
  // Helpers.

  /** A stop that is still waiting for the host already refuses new work. */
  private estaEn(fase: FaseReproductor): boolean {
    return this.estado.fase === fase && !this.detenida;
  }

  private esVigente(generacion: number): boolean {
    return generacion === this.generacion && !this.detenida;
  }

  /** The display policy arbitrates the host call and is not expected to fail. */
  private async pedirSueno(on: boolean): Promise<void> {
    await this.plataforma.preventSleep(on).catch(avisarFallo("preventSleep"));
  }

  private publicar(cambios: Partial<PlayerState>): void {
    this.estado = Object.freeze({ ...this.estado, ...cambios });
    this.suscriptores.notify(this.estado);
  }

  /** A new step starts clean: no attempts, no progress, no chronic mark unless given. */
  private publicarPasoNuevo(cambios: Partial<PlayerState>): void {
    this.publicar({
      intentosDescarga: 0,
      progresoDescarga: null,
      contenidoFallaCronicamente: false,
      ...cambios,
    });
  }
}
