import { buildConfig, type BuildConfig } from "../common/build-config";

// ---------------------------------------------------------------------------------------------
// The assigned-content answer as the backend sends it. Nothing is guaranteed: readers take the
// answer as `unknown` and apply their defaults; these types only document the usual shape.

export interface RawMediaReference {
  mulUuid?: string;
  bucket?: string | null;
  path?: string;
  key?: string;
}

export interface RawItem extends RawMediaReference {
  nombre?: string;
  tipo?: string;
  duracionSeg?: number | null;
  orden?: number;
}

export interface RawWidget {
  tipo?: string;
  z?: number;
  x?: number;
  y?: number;
  w?: number;
  h?: number;
  ajuste?: string;
  silenciado?: boolean;
  media?: RawMediaReference | null;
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

export interface RawPage {
  orden?: number;
  duracionSeg?: number;
  colorFondo?: string;
  avanceManual?: boolean;
  widgets?: RawWidget[] | null;
}

export interface ContentResponse {
  version?: number | string | null;
  origen?: string | null;
  tipo?: string | null;
  items?: RawItem[] | null;
  paginas?: RawPage[] | null;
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
export interface MediaEntry {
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
export interface WidgetSpec extends Omit<RawWidget, "tipo" | "media"> {
  tipo: string;
  mediaId?: string;
  ruta?: string;
  rutaRespaldo?: string;
  rutaLocal?: string;
}

export type WidgetWithMedia = WidgetSpec & { mediaId: string; ruta: string };

/** One scene page. */
export interface PageEntry {
  tipo: "escenario_pagina";
  id: string;
  orden?: number;
  duracionSeg?: number;
  colorFondo?: string;
  avanceManual?: boolean;
  widgets: WidgetSpec[];
}

export type QueueItem = MediaEntry | PageEntry;

/** One downloadable file of a queue entry. */
export interface MediaFile {
  id: string;
  ruta: string;
  rutaRespaldo?: string;
  tipo: string;
}

export interface ViewSettings {
  transicion: string;
  transicionMs: number;
  orientacion: string;
  modoAjuste: string;
  mostrarBadgeConexion: boolean;
  mostrarBadgeVersion: boolean;
}

export interface NormalizedContent extends ViewSettings {
  items: QueueItem[];
  /** The answer's `version` as received (null included); absent when the answer has none. */
  versionRecibida?: unknown;
}

export const DEFAULT_VIEW_SETTINGS: Readonly<ViewSettings> = Object.freeze({
  transicion: "ninguna",
  transicionMs: 600,
  orientacion: "horizontal",
  modoAjuste: "llenar",
  mostrarBadgeConexion: false,
  mostrarBadgeVersion: false,
});

/** What `normalizarContenido` throws for an answer it cannot turn into a queue. */
export interface ContentError {
  tipo: "contenido_invalido";
  mensaje: string;
}

export function isContentError(value: unknown): value is ContentError {
  return (
    typeof value === "object" &&
    value !== null &&
    (value as { tipo?: unknown }).tipo === "contenido_invalido"
  );
}

export function isPageEntry(entry: QueueItem): entry is PageEntry {
  return entry.tipo === "escenario_pagina";
}

export function isMediaEntry(entry: QueueItem): entry is MediaEntry {
  return entry.tipo !== "escenario_pagina";
}

// ---------------------------------------------------------------------------------------------
// S3 addresses.

export type S3Config = Pick<BuildConfig, "s3Endpoint" | "defaultBucket">;

export interface MediaPaths {
  ruta: string;
  rutaRespaldo?: string;
  /** The bucket of `ruta`. */
  bucket: string;
}

/** Virtual-hosted-style address of an object: the bucket becomes the first label of the host. */
export function s3Address(
  bucket: string,
  path: string,
  key: string,
  config: S3Config = buildConfig,
): string {
  const endpoint = new URL(config.s3Endpoint);
  return `${endpoint.protocol}//${bucket}.${endpoint.host}/${encodeSegment(path)}/${encodeSegment(key)}`;
}

/** Primary and fallback address of a media reference (a media item or a widget's `media`). */
export function mediaPaths(reference: unknown, config: S3Config = buildConfig): MediaPaths {
  const namedBucket = textOf(member(reference, "bucket"));
  const path = textOf(member(reference, "path"));
  const key = textOf(member(reference, "key"));
  if (namedBucket === "") {
    return {
      ruta: s3Address(config.defaultBucket, path, key, config),
      bucket: config.defaultBucket,
    };
  }
  return {
    ruta: s3Address(namedBucket, path, key, config),
    rutaRespaldo: s3Address(config.defaultBucket, path, key, config),
    bucket: namedBucket,
  };
}

/**
 * URI-component percent-encoding. Unpaired surrogates become U+FFFD first, as a UTF-8 encoder
 * would write them, because `encodeURIComponent` throws on them.
 */
export function encodeSegment(segment: string): string {
  return encodeURIComponent(
    segment.replace(
      /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
      "\uFFFD",
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// Normalisation.

/**
 * Turns an answer (any value) into the play queue and the defaulted display settings. Throws an
 * `ContentError` when an element of `items`, `paginas` or a page's `widgets` is null; any other
 * oddity falls back to defaults.
 */
export function normalizarContenido(
  response: unknown,
  config: S3Config = buildConfig,
): NormalizedContent {
  let items: QueueItem[] = elements(member(response, "items"), "items").map((item) =>
    mediaEntry(item, config),
  );
  if (items.length === 0) {
    items = elements(member(response, "paginas"), "paginas").map((page, i) =>
      pageEntry(page, `paginas[${i}]`, config),
    );
  }
  const normalized: NormalizedContent = {
    items,
    transicion: textOr(member(response, "transicion"), DEFAULT_VIEW_SETTINGS.transicion),
    transicionMs: numberOr(member(response, "transicionMs"), DEFAULT_VIEW_SETTINGS.transicionMs),
    orientacion: textOr(member(response, "orientacion"), DEFAULT_VIEW_SETTINGS.orientacion),
    modoAjuste: textOr(member(response, "modoAjuste"), DEFAULT_VIEW_SETTINGS.modoAjuste),
    mostrarBadgeConexion: booleanOr(
      member(response, "mostrarBadgeConexion"),
      DEFAULT_VIEW_SETTINGS.mostrarBadgeConexion,
    ),
    mostrarBadgeVersion: booleanOr(
      member(response, "mostrarBadgeVersion"),
      DEFAULT_VIEW_SETTINGS.mostrarBadgeVersion,
    ),
  };
  const version = member(response, "version");
  if (version !== undefined) normalized.versionRecibida = version;
  return normalized;
}

function mediaEntry(item: object, config: S3Config): MediaEntry {
  const entry: MediaEntry = {
    id: textOf(member(item, "mulUuid")),
    nombre: textOf(member(item, "nombre")),
    tipo: textOf(member(item, "tipo")),
    ...mediaPaths(item, config),
    path: textOf(member(item, "path")),
    key: textOf(member(item, "key")),
  };
  copyNumber(entry, item, "duracionSeg");
  return entry;
}

function pageEntry(page: object, where: string, config: S3Config): PageEntry {
  const entry: PageEntry = {
    tipo: "escenario_pagina",
    id: `pagina-${textOf(member(page, "orden"))}`,
    widgets: [],
  };
  copyNumber(entry, page, "orden");
  copyNumber(entry, page, "duracionSeg");
  copyText(entry, page, "colorFondo");
  copyBoolean(entry, page, "avanceManual");
  entry.widgets = elements(member(page, "widgets"), `${where}.widgets`).map((widget) =>
    widgetSpec(widget, config),
  );
  return entry;
}

function widgetSpec(widget: object, config: S3Config): WidgetSpec {
  const result: WidgetSpec = { tipo: textOf(member(widget, "tipo")) };
  for (const key of ["z", "x", "y", "w", "h", "tamano"] as const) copyNumber(result, widget, key);
  for (const key of ["ajuste", "texto", "color", "colorFondo", "alineacion", "url"] as const) {
    copyText(result, widget, key);
  }
  for (const key of ["silenciado", "negrita", "esBotonAvance"] as const) {
    copyBoolean(result, widget, key);
  }
  const target = member(widget, "paginaDestinoOrden");
  if (target === null || isNumber(target)) result.paginaDestinoOrden = target;
  const media = member(widget, "media");
  if (typeof media === "object" && media !== null) {
    const mediaId = textOf(member(media, "mulUuid"));
    if (mediaId !== "") result.mediaId = mediaId;
    const { ruta, rutaRespaldo } = mediaPaths(media, config);
    result.ruta = ruta;
    if (rutaRespaldo !== undefined) result.rutaRespaldo = rutaRespaldo;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Media files of an entry.

/** Widgets that carry a media id, only the first one per id, in widget order. */
export function widgetsConMediaDistinta(entry: PageEntry): WidgetWithMedia[] {
  const seen = new Set<string>();
  const result: WidgetWithMedia[] = [];
  for (const widget of entry.widgets) {
    if (!hasMedia(widget) || seen.has(widget.mediaId)) continue;
    seen.add(widget.mediaId);
    result.push(widget);
  }
  return result;
}

/** The downloadable files of an entry, in order (none for a page without media). */
export function archivosDeEntrada(entry: QueueItem): MediaFile[] {
  if (isPageEntry(entry)) {
    return widgetsConMediaDistinta(entry).map((widget) =>
      file(widget.mediaId, widget.ruta, widget.rutaRespaldo, widget.tipo),
    );
  }
  return [file(entry.id, entry.ruta, entry.rutaRespaldo, entry.tipo)];
}

/** The media ids that the entries' files use. */
export function mediaIds(entries: readonly QueueItem[]): Set<string> {
  return new Set(entries.flatMap((entry) => archivosDeEntrada(entry).map((a) => a.id)));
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

function hasMedia(widget: WidgetSpec): widget is WidgetWithMedia {
  return widget.mediaId !== undefined && widget.ruta !== undefined;
}

function file(id: string, ruta: string, rutaRespaldo: string | undefined, tipo: string): MediaFile {
  return rutaRespaldo === undefined ? { id, ruta, tipo } : { id, ruta, rutaRespaldo, tipo };
}

// ---------------------------------------------------------------------------------------------
// Reading unchecked values.

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || !Object.hasOwn(value, name)) {
    return undefined;
  }
  return (value as Record<string, unknown>)[name];
}

/** The elements of an array member (none when it is not an array); a null element fails all. */
function elements(list: unknown, where: string): object[] {
  if (!Array.isArray(list)) return [];
  return list.map((element: unknown, i) => {
    if (element === null || element === undefined) {
      const error: ContentError = {
        tipo: "contenido_invalido",
        mensaje: `Elemento nulo en ${where}[${i}]`,
      };
      throw error;
    }
    // Anything else that is not an object reads as one without members.
    return typeof element === "object" ? element : {};
  });
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** A text for identifiers and address parts: texts as they are, numbers and booleans written. */
function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (isNumber(value) || typeof value === "boolean") return String(value);
  return "";
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

function numberOr(value: unknown, fallback: number): number {
  return isNumber(value) ? value : fallback;
}

function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

type KeysOf<T, V> = { [K in keyof T]-?: V extends T[K] ? K : never }[keyof T] & string;

// Optional members are copied only when they have their wire type, and left out otherwise.
function copyNumber<T extends object>(target: T, source: object, key: KeysOf<T, number>) {
  const value = member(source, key);
  if (isNumber(value)) (target as Record<string, unknown>)[key] = value;
}

function copyText<T extends object>(target: T, source: object, key: KeysOf<T, string>) {
  const value = member(source, key);
  if (typeof value === "string") (target as Record<string, unknown>)[key] = value;
}

function copyBoolean<T extends object>(target: T, source: object, key: KeysOf<T, boolean>) {
  const value = member(source, key);
  if (typeof value === "boolean") (target as Record<string, unknown>)[key] = value;
}
