/** The answer members that count as display settings for change detection. */
export const SETTING_KEYS = [
  "orientacion",
  "modoAjuste",
  "transicion",
  "transicionMs",
  "brillo",
  "apagado",
  "mostrarBadgeConexion",
  "mostrarBadgeVersion",
] as const;

/** Whether two JSON values are equal, ignoring the order of object members. */
export function igualdadEstable(a: unknown, b: unknown): boolean {
  return canonicalSerialization(a) === canonicalSerialization(b);
}

/**
 * Compact JSON with the members of every object in ascending order of their names (UTF-16 code
 * units). Members that JSON leaves out (undefined, functions) are left out here too.
 */
export function canonicalSerialization(value: unknown): string {
  return canonical(value) ?? "null";
}

function canonical(value: unknown): string | undefined {
  if (value === null) return "null";
  switch (typeof value) {
    case "string":
    case "number":
    case "boolean":
      return JSON.stringify(value);
    case "object":
      break;
    default:
      return undefined;
  }
  if (Array.isArray(value)) {
    // Array.from visits holes too, which JSON writes as null.
    return `[${Array.from(value, (element: unknown) => canonical(element) ?? "null").join(",")}]`;
  }
  const record = value as Record<string, unknown>;
  const members: string[] = [];
  for (const name of Object.keys(record).sort()) {
    const serialized = canonical(record[name]);
    if (serialized !== undefined) members.push(`${JSON.stringify(name)}:${serialized}`);
  }
  return `{${members.join(",")}}`;
}

/** Fingerprint of a widget: the members that change what it shows, in a fixed order. */
export function huellaWidget(widget: unknown): string {
  const value = (name: string) => textOrEmpty(member(widget, name));
  return [
    value("tipo"),
    value("z"),
    value("x"),
    value("y"),
    value("w"),
    value("h"),
    value("ajuste"),
    value("silenciado"),
    textOrEmpty(member(member(widget, "media"), "mulUuid")),
    value("texto"),
    value("tamano"),
    value("color"),
    value("colorFondo"),
    value("negrita"),
    value("alineacion"),
  ].join(":");
}

/**
 * Fingerprint of an answer: what the play queue is built from. Throws a TypeError for a list
 * (`items`, `paginas`, `widgets`) that is neither an array nor absent or null, or that holds a
 * null element.
 */
export function huellaContenido(response: unknown): string {
  const tipo = member(response, "tipo");
  const head = `${textOrEmpty(member(response, "origen"))}|${textOrEmpty(tipo)}`;
  if (tipo === "escenario") {
    const paginas = sortedBy(list(response, "paginas"), "orden").map((page) => {
      const widgets = sortedBy(list(page, "widgets"), "z").map(huellaWidget).join(";");
      return `${literalText(page, "orden")}:${literalText(page, "duracionSeg")}:${literalText(page, "colorFondo")}|${widgets}`;
    });
    return `${head}|${paginas.join("|")}`;
  }
  const items = sortedBy(list(response, "items"), "orden").map(
    (item) =>
      `${literalText(item, "mulUuid")}:${literalText(item, "orden")}:${literalText(item, "duracionSeg")}`,
  );
  return `${head}|${items.join("|")}`;
}

/**
 * What a play queue is built from, as a text that stays the same across reloads: the answer's
 * version (absent and null told apart) and its fingerprint, the two whose change makes the
 * player build a new queue. An answer too malformed to fingerprint is taken whole.
 */
export function queueFingerprint(response: unknown): string {
  const version = hasVersion(response) ? canonicalSerialization(member(response, "version")) : "";
  try {
    return `${version}|${huellaContenido(response)}`;
  } catch {
    return `${version}|${canonicalSerialization(response)}`;
  }
}

/** Whether an answer has a version: a `version` member, even a null one. */
export function hasVersion(response: unknown): boolean {
  return isRecord(response) && Object.hasOwn(response, "version");
}

/** Whether anything that matters changed between two answers. */
export function hayCambio(previous: unknown, latest: unknown): boolean {
  return changeWith(
    previous,
    latest,
    () => huellaContenido(previous),
    () => huellaContenido(latest),
  );
}

/** Whether a change needs a new play queue rather than only new display settings. */
export function requiereReencolar(previous: unknown, latest: unknown): boolean {
  return requeueWith(
    previous,
    latest,
    () => huellaContenido(previous),
    () => huellaContenido(latest),
  );
}

/** An answer with its fingerprint, so a kept answer is fingerprinted only once. */
export interface FingerprintedResponse {
  readonly response: unknown;
  readonly fingerprint: string;
}

/** Fingerprints an answer; throws like `huellaContenido` for a malformed one. */
export function withFingerprint(response: unknown): FingerprintedResponse {
  return { response, fingerprint: huellaContenido(response) };
}

/** `hayCambio` over answers already fingerprinted. */
export function hasChangeBetween(
  previous: FingerprintedResponse,
  latest: FingerprintedResponse,
): boolean {
  return changeWith(
    previous.response,
    latest.response,
    () => previous.fingerprint,
    () => latest.fingerprint,
  );
}

/** `requiereReencolar` over answers already fingerprinted. */
export function needsRequeueBetween(
  previous: FingerprintedResponse,
  latest: FingerprintedResponse,
): boolean {
  return requeueWith(
    previous.response,
    latest.response,
    () => previous.fingerprint,
    () => latest.fingerprint,
  );
}

// ---------------------------------------------------------------------------------------------

// Fingerprints are taken lazily: without versions on both sides a change is decided without them.
function changeWith(
  previous: unknown,
  latest: unknown,
  previousFingerprint: () => string,
  latestFingerprint: () => string,
): boolean {
  if (!(hasVersion(previous) && hasVersion(latest))) return !igualdadEstable(previous, latest);
  return (
    member(previous, "version") !== member(latest, "version") ||
    SETTING_KEYS.some((key) => member(previous, key) !== member(latest, key)) ||
    previousFingerprint() !== latestFingerprint()
  );
}

function requeueWith(
  previous: unknown,
  latest: unknown,
  previousFingerprint: () => string,
  latestFingerprint: () => string,
): boolean {
  return (
    (hasVersion(previous) &&
      hasVersion(latest) &&
      member(previous, "version") !== member(latest, "version")) ||
    previousFingerprint() !== latestFingerprint()
  );
}

function isRecord(value: unknown): value is object {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function member(value: unknown, name: string): unknown {
  if (!isRecord(value) || !Object.hasOwn(value, name)) return undefined;
  return (value as Record<string, unknown>)[name];
}

/** A value as text: numbers as JSON writes them, texts as they are, other values as JSON. */
function asText(value: unknown): string {
  return typeof value === "string" ? value : canonicalSerialization(value);
}

function textOrEmpty(value: unknown): string {
  return value === undefined || value === null ? "" : asText(value);
}

/** In the page and item parts an absent value is written "undefined" and null "null". */
function literalText(record: object, name: string): string {
  const value = member(record, name);
  return value === undefined ? "undefined" : asText(value);
}

function list(owner: unknown, name: string): object[] {
  const value = member(owner, name);
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) throw new TypeError(`${name} no es una lista`);
  return value.map((element: unknown) => {
    if (element === null || element === undefined) {
      throw new TypeError(`${name} tiene un elemento nulo`);
    }
    // Like normalisation, any other non-object reads as a record without members.
    return isRecord(element) ? element : {};
  });
}

/**
 * Stable ascending sort by a numeric member. Entries whose key is not a number go after all
 * numbered ones, in array order, so the order is always defined.
 */
function sortedBy(elements: object[], name: string): object[] {
  const key = (element: object) => {
    const value = member(element, name);
    return typeof value === "number" && !Number.isNaN(value) ? value : Number.POSITIVE_INFINITY;
  };
  return elements
    .map((element, position) => ({ element, position, key: key(element) }))
    .sort((a, b) => a.key - b.key || a.position - b.position)
    .map(({ element }) => element);
}
