import { buildConfig, type BuildConfig } from "../common/build-config";

// ---------------------------------------------------------------------------------------------
// The assigned-content answer as the backend sends it. Nothing is guaranteed: readers take the
// answer as `unknown` and apply their defaults; these types only document the usual shape.

export interface ReferenciaMediaCruda {
  mulUuid?: string;
  bucket?: string | null;
  path?: string;
  key?: string;
}

export interface ItemCrudo extends ReferenciaMediaCruda {
  nombre?: string;
  tipo?: string;
  duracionSeg?: number | null;
  orden?: number;
}

export interface WidgetCrudo {
  tipo?: string;
  z?: number;
  x?: number;
  y?: number;
  w?: number;
  h?: number;
  ajuste?: string;
  silenciado?: boolean;
  media?: ReferenciaMediaCruda | null;
  texto?: string;
  tamano?: number;
  color?: string;
  colorFondo?: string;
  negrita?: boolean;
  alineacion?: string;
  url?: string;
  esBotonAvance?: boolean;
  paginaDestinoOrden?: number | null;
}

export interface PaginaCruda {
  orden?: number;
  duracionSeg?: number;
  colorFondo?: string;
  avanceManual?: boolean;
  widgets?: WidgetCrudo[] | null;
}

export interface RespuestaContenido {
  version?: number | string | null;
  origen?: string | null;
  tipo?: string | null;
  items?: ItemCrudo[] | null;
  paginas?: PaginaCruda[] | null;
  transicion?: string | null;
  transicionMs?: number | null;
  orientacion?: string | null;
  modoAjuste?: string | null;
  mostrarBadgeConexion?: boolean | null;
  mostrarBadgeVersion?: boolean | null;
  brillo?: number | null;
  apagado?: boolean | null;
}

// ---------------------------------------------------------------------------------------------
// The play queue.

/** One entry of `items`. `rutaLocal` is set later, in place, by the media cache. */
export interface EntradaMedia {
  id: string;
  nombre: string;
  tipo: string;
  ruta: string;
  rutaRespaldo?: string;
  bucket: string;
  path: string;
  key: string;
  duracionSeg?: number;
  rutaLocal?: string;
}

/** A widget as the presentation reads it: the answer's fields, its media resolved to addresses. */
export interface WidgetSpec extends Omit<WidgetCrudo, "tipo" | "media"> {
  tipo: string;
  mediaId?: string;
  ruta?: string;
  rutaRespaldo?: string;
  rutaLocal?: string;
}

export type WidgetConMedia = WidgetSpec & { mediaId: string; ruta: string };

/** One scene page. */
export interface EntradaPagina {
  tipo: "escenario_pagina";
  id: string;
  orden?: number;
  duracionSeg?: number;
  colorFondo?: string;
  avanceManual?: boolean;
  widgets: WidgetSpec[];
}

export type QueueItem = EntradaMedia | EntradaPagina;

/** One downloadable file of a queue entry. */
export interface MediaFile {
  id: string;
  ruta: string;
  rutaRespaldo?: string;
  tipo: string;
}

export interface AjustesVisualizacion {
  transicion: string;
  transicionMs: number;
  orientacion: string;
  modoAjuste: string;
  mostrarBadgeConexion: boolean;
  mostrarBadgeVersion: boolean;
}

export interface NormalizedContent extends AjustesVisualizacion {
  items: QueueItem[];
  /** The answer's `version` as received (null included); absent when the answer has none. */
  versionRecibida?: unknown;
}

export const AJUSTES_POR_DEFECTO: Readonly<AjustesVisualizacion> = Object.freeze({
  transicion: "ninguna",
  transicionMs: 600,
  orientacion: "horizontal",
  modoAjuste: "llenar",
  mostrarBadgeConexion: false,
  mostrarBadgeVersion: false,
});

/** What `normalizarContenido` throws for an answer it cannot turn into a queue. */
export interface ErrorContenido {
  tipo: "contenido_invalido";
  mensaje: string;
}

export function esErrorContenido(valor: unknown): valor is ErrorContenido {
  return (
    typeof valor === "object" &&
    valor !== null &&
    (valor as { tipo?: unknown }).tipo === "contenido_invalido"
  );
}

export function esEntradaPagina(entrada: QueueItem): entrada is EntradaPagina {
  return entrada.tipo === "escenario_pagina";
}

export function esEntradaMedia(entrada: QueueItem): entrada is EntradaMedia {
  return entrada.tipo !== "escenario_pagina";
}

// ---------------------------------------------------------------------------------------------
// S3 addresses.

export type ConfigS3 = Pick<BuildConfig, "s3Endpoint" | "defaultBucket">;

export interface RutasDeMedia {
  ruta: string;
  rutaRespaldo?: string;
  /** The bucket of `ruta`. */
  bucket: string;
}

/** Virtual-hosted-style address of an object: the bucket becomes the first label of the host. */
export function direccionS3(
  bucket: string,
  path: string,
  key: string,
  config: ConfigS3 = buildConfig,
): string {
  const endpoint = new URL(config.s3Endpoint);
  return `${endpoint.protocol}//${bucket}.${endpoint.host}/${codificarSegmento(path)}/${codificarSegmento(key)}`;
}

/** Primary and fallback address of a media reference (a media item or a widget's `media`). */
export function rutasDeMedia(referencia: unknown, config: ConfigS3 = buildConfig): RutasDeMedia {
  const bucketNombrado = texto(miembro(referencia, "bucket"));
  const path = texto(miembro(referencia, "path"));
  const key = texto(miembro(referencia, "key"));
  if (bucketNombrado === "") {
    return {
      ruta: direccionS3(config.defaultBucket, path, key, config),
      bucket: config.defaultBucket,
    };
  }
  return {
    ruta: direccionS3(bucketNombrado, path, key, config),
    rutaRespaldo: direccionS3(config.defaultBucket, path, key, config),
    bucket: bucketNombrado,
  };
}

/**
 * URI-component percent-encoding. Unpaired surrogates become U+FFFD first, as a UTF-8 encoder
 * would write them, because `encodeURIComponent` throws on them.
 */
function codificarSegmento(segmento: string): string {
  return encodeURIComponent(
    segmento.replace(
      /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
      "\uFFFD",
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// Normalisation.

/**
 * Turns an answer (any value) into the play queue and the defaulted display settings. Throws an
 * `ErrorContenido` when an element of `items`, `paginas` or a page's `widgets` is null; any other
 * oddity falls back to defaults.
 */
export function normalizarContenido(
  respuesta: unknown,
  config: ConfigS3 = buildConfig,
): NormalizedContent {
  let items: QueueItem[] = elementos(miembro(respuesta, "items"), "items").map((item) =>
    entradaMedia(item, config),
  );
  if (items.length === 0) {
    items = elementos(miembro(respuesta, "paginas"), "paginas").map((pagina, i) =>
      entradaPagina(pagina, `paginas[${i}]`, config),
    );
  }
  const normalizado: NormalizedContent = {
    items,
    transicion: textoO(miembro(respuesta, "transicion"), AJUSTES_POR_DEFECTO.transicion),
    transicionMs: numeroO(miembro(respuesta, "transicionMs"), AJUSTES_POR_DEFECTO.transicionMs),
    orientacion: textoO(miembro(respuesta, "orientacion"), AJUSTES_POR_DEFECTO.orientacion),
    modoAjuste: textoO(miembro(respuesta, "modoAjuste"), AJUSTES_POR_DEFECTO.modoAjuste),
    mostrarBadgeConexion: booleanoO(
      miembro(respuesta, "mostrarBadgeConexion"),
      AJUSTES_POR_DEFECTO.mostrarBadgeConexion,
    ),
    mostrarBadgeVersion: booleanoO(
      miembro(respuesta, "mostrarBadgeVersion"),
      AJUSTES_POR_DEFECTO.mostrarBadgeVersion,
    ),
  };
  const version = miembro(respuesta, "version");
  if (version !== undefined) normalizado.versionRecibida = version;
  return normalizado;
}

function entradaMedia(item: object, config: ConfigS3): EntradaMedia {
  const entrada: EntradaMedia = {
    id: texto(miembro(item, "mulUuid")),
    nombre: texto(miembro(item, "nombre")),
    tipo: texto(miembro(item, "tipo")),
    ...rutasDeMedia(item, config),
    path: texto(miembro(item, "path")),
    key: texto(miembro(item, "key")),
  };
  copiarNumero(entrada, item, "duracionSeg");
  return entrada;
}

function entradaPagina(pagina: object, donde: string, config: ConfigS3): EntradaPagina {
  const entrada: EntradaPagina = {
    tipo: "escenario_pagina",
    id: `pagina-${texto(miembro(pagina, "orden"))}`,
    widgets: [],
  };
  copiarNumero(entrada, pagina, "orden");
  copiarNumero(entrada, pagina, "duracionSeg");
  copiarTexto(entrada, pagina, "colorFondo");
  copiarBooleano(entrada, pagina, "avanceManual");
  entrada.widgets = elementos(miembro(pagina, "widgets"), `${donde}.widgets`).map((widget) =>
    widgetSpec(widget, config),
  );
  return entrada;
}

function widgetSpec(widget: object, config: ConfigS3): WidgetSpec {
  const resultado: WidgetSpec = { tipo: texto(miembro(widget, "tipo")) };
  for (const clave of ["z", "x", "y", "w", "h", "tamano"] as const)
    copiarNumero(resultado, widget, clave);
  for (const clave of ["ajuste", "texto", "color", "colorFondo", "alineacion", "url"] as const) {
    copiarTexto(resultado, widget, clave);
  }
  for (const clave of ["silenciado", "negrita", "esBotonAvance"] as const) {
    copiarBooleano(resultado, widget, clave);
  }
  const destino = miembro(widget, "paginaDestinoOrden");
  if (destino === null || esNumero(destino)) resultado.paginaDestinoOrden = destino;
  const media = miembro(widget, "media");
  if (typeof media === "object" && media !== null) {
    const mediaId = texto(miembro(media, "mulUuid"));
    if (mediaId !== "") resultado.mediaId = mediaId;
    const { ruta, rutaRespaldo } = rutasDeMedia(media, config);
    resultado.ruta = ruta;
    if (rutaRespaldo !== undefined) resultado.rutaRespaldo = rutaRespaldo;
  }
  return resultado;
}

// ---------------------------------------------------------------------------------------------
// Media files of an entry.

/** Widgets that carry a media id, only the first one per id, in widget order. */
export function widgetsConMediaDistinta(entrada: EntradaPagina): WidgetConMedia[] {
  const vistos = new Set<string>();
  const resultado: WidgetConMedia[] = [];
  for (const widget of entrada.widgets) {
    if (!tieneMedia(widget) || vistos.has(widget.mediaId)) continue;
    vistos.add(widget.mediaId);
    resultado.push(widget);
  }
  return resultado;
}

/** The downloadable files of an entry, in order (none for a page without media). */
export function archivosDeEntrada(entrada: QueueItem): MediaFile[] {
  if (esEntradaPagina(entrada)) {
    return widgetsConMediaDistinta(entrada).map((widget) =>
      archivo(widget.mediaId, widget.ruta, widget.rutaRespaldo, widget.tipo),
    );
  }
  return [archivo(entrada.id, entrada.ruta, entrada.rutaRespaldo, entrada.tipo)];
}

/** The media ids that the entries' files use. */
export function idsDeMedia(entradas: readonly QueueItem[]): Set<string> {
  return new Set(entradas.flatMap((entrada) => archivosDeEntrada(entrada).map((a) => a.id)));
}

/** MIME type that labels the local copy of a file of this media type. */
export function tipoMime(tipo: string): string {
  switch (tipo) {
    case "video":
      return "video/mp4";
    case "audio":
      return "audio/mpeg";
    case "html":
    case "url":
      return "text/html";
    default:
      return "image/jpeg";
  }
}

function tieneMedia(widget: WidgetSpec): widget is WidgetConMedia {
  return widget.mediaId !== undefined && widget.ruta !== undefined;
}

function archivo(
  id: string,
  ruta: string,
  rutaRespaldo: string | undefined,
  tipo: string,
): MediaFile {
  return rutaRespaldo === undefined ? { id, ruta, tipo } : { id, ruta, rutaRespaldo, tipo };
}

// ---------------------------------------------------------------------------------------------
// Reading unchecked values.

function miembro(valor: unknown, nombre: string): unknown {
  if (typeof valor !== "object" || valor === null || !Object.hasOwn(valor, nombre)) {
    return undefined;
  }
  return (valor as Record<string, unknown>)[nombre];
}

/** The elements of an array member (none when it is not an array); a null element fails all. */
function elementos(lista: unknown, donde: string): object[] {
  if (!Array.isArray(lista)) return [];
  return lista.map((elemento: unknown, i) => {
    if (elemento === null || elemento === undefined) {
      const error: ErrorContenido = {
        tipo: "contenido_invalido",
        mensaje: `Elemento nulo en ${donde}[${i}]`,
      };
      throw error;
    }
    // Anything else that is not an object reads as one without members.
    return typeof elemento === "object" ? elemento : {};
  });
}

function esNumero(valor: unknown): valor is number {
  return typeof valor === "number" && Number.isFinite(valor);
}

/** A text for identifiers and address parts: texts as they are, numbers and booleans written. */
function texto(valor: unknown): string {
  if (typeof valor === "string") return valor;
  if (esNumero(valor) || typeof valor === "boolean") return String(valor);
  return "";
}

function textoO(valor: unknown, porDefecto: string): string {
  return typeof valor === "string" ? valor : porDefecto;
}

function numeroO(valor: unknown, porDefecto: number): number {
  return esNumero(valor) ? valor : porDefecto;
}

function booleanoO(valor: unknown, porDefecto: boolean): boolean {
  return typeof valor === "boolean" ? valor : porDefecto;
}

type ClavesDe<T, V> = { [K in keyof T]-?: V extends T[K] ? K : never }[keyof T] & string;

// Optional members are copied only when they have their wire type, and left out otherwise.
function copiarNumero<T extends object>(destino: T, origen: object, clave: ClavesDe<T, number>) {
  const valor = miembro(origen, clave);
  if (esNumero(valor)) (destino as Record<string, unknown>)[clave] = valor;
}

function copiarTexto<T extends object>(destino: T, origen: object, clave: ClavesDe<T, string>) {
  const valor = miembro(origen, clave);
  if (typeof valor === "string") (destino as Record<string, unknown>)[clave] = valor;
}

function copiarBooleano<T extends object>(destino: T, origen: object, clave: ClavesDe<T, boolean>) {
  const valor = miembro(origen, clave);
  if (typeof valor === "boolean") (destino as Record<string, unknown>)[clave] = valor;
}
