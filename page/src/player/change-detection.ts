/** The answer members that count as display settings for change detection. */
export const CLAVES_DE_AJUSTES = [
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
  return serializacionCanonica(a) === serializacionCanonica(b);
}

/**
 * Compact JSON with the members of every object in ascending order of their names (UTF-16 code
 * units). Members that JSON leaves out (undefined, functions) are left out here too.
 */
export function serializacionCanonica(valor: unknown): string {
  return canonica(valor) ?? "null";
}

function canonica(valor: unknown): string | undefined {
  if (valor === null) return "null";
  switch (typeof valor) {
    case "string":
    case "number":
    case "boolean":
      return JSON.stringify(valor);
    case "object":
      break;
    default:
      return undefined;
  }
  if (Array.isArray(valor)) {
    // Array.from visits holes too, which JSON writes as null.
    return `[${Array.from(valor, (elemento: unknown) => canonica(elemento) ?? "null").join(",")}]`;
  }
  const registro = valor as Record<string, unknown>;
  const miembros: string[] = [];
  for (const nombre of Object.keys(registro).sort()) {
    const texto = canonica(registro[nombre]);
    if (texto !== undefined) miembros.push(`${JSON.stringify(nombre)}:${texto}`);
  }
  return `{${miembros.join(",")}}`;
}

/** Fingerprint of a widget: the members that change what it shows, in a fixed order. */
export function huellaWidget(widget: unknown): string {
  const valor = (nombre: string) => textoOVacio(miembro(widget, nombre));
  return [
    valor("tipo"),
    valor("z"),
    valor("x"),
    valor("y"),
    valor("w"),
    valor("h"),
    valor("ajuste"),
    valor("silenciado"),
    textoOVacio(miembro(miembro(widget, "media"), "mulUuid")),
    valor("texto"),
    valor("tamano"),
    valor("color"),
    valor("colorFondo"),
    valor("negrita"),
    valor("alineacion"),
  ].join(":");
}

/**
 * Fingerprint of an answer: what the play queue is built from. Throws a TypeError for a list
 * (`items`, `paginas`, `widgets`) that is neither an array nor absent or null, or that holds a
 * null element.
 */
export function huellaContenido(respuesta: unknown): string {
  const tipo = miembro(respuesta, "tipo");
  const cabeza = `${textoOVacio(miembro(respuesta, "origen"))}|${textoOVacio(tipo)}`;
  if (tipo === "escenario") {
    const paginas = ordenadosPor(lista(respuesta, "paginas"), "orden").map((pagina) => {
      const widgets = ordenadosPor(lista(pagina, "widgets"), "z").map(huellaWidget).join(";");
      return `${textoLiteral(pagina, "orden")}:${textoLiteral(pagina, "duracionSeg")}:${textoLiteral(pagina, "colorFondo")}|${widgets}`;
    });
    return `${cabeza}|${paginas.join("|")}`;
  }
  const items = ordenadosPor(lista(respuesta, "items"), "orden").map(
    (item) =>
      `${textoLiteral(item, "mulUuid")}:${textoLiteral(item, "orden")}:${textoLiteral(item, "duracionSeg")}`,
  );
  return `${cabeza}|${items.join("|")}`;
}

/** Whether an answer has a version: a `version` member, even a null one. */
export function tieneVersion(respuesta: unknown): boolean {
  return esRegistro(respuesta) && Object.hasOwn(respuesta, "version");
}

/** Whether anything that matters changed between two answers. */
export function hayCambio(anterior: unknown, nueva: unknown): boolean {
  return cambioCon(
    anterior,
    nueva,
    () => huellaContenido(anterior),
    () => huellaContenido(nueva),
  );
}

/** Whether a change needs a new play queue rather than only new display settings. */
export function requiereReencolar(anterior: unknown, nueva: unknown): boolean {
  return reencolarCon(
    anterior,
    nueva,
    () => huellaContenido(anterior),
    () => huellaContenido(nueva),
  );
}

/** An answer with its fingerprint, so a kept answer is fingerprinted only once. */
export interface RespuestaConHuella {
  readonly respuesta: unknown;
  readonly huella: string;
}

/** Fingerprints an answer; throws like `huellaContenido` for a malformed one. */
export function conHuella(respuesta: unknown): RespuestaConHuella {
  return { respuesta, huella: huellaContenido(respuesta) };
}

/** `hayCambio` over answers already fingerprinted. */
export function hayCambioEntre(anterior: RespuestaConHuella, nueva: RespuestaConHuella): boolean {
  return cambioCon(
    anterior.respuesta,
    nueva.respuesta,
    () => anterior.huella,
    () => nueva.huella,
  );
}

/** `requiereReencolar` over answers already fingerprinted. */
export function requiereReencolarEntre(
  anterior: RespuestaConHuella,
  nueva: RespuestaConHuella,
): boolean {
  return reencolarCon(
    anterior.respuesta,
    nueva.respuesta,
    () => anterior.huella,
    () => nueva.huella,
  );
}

// ---------------------------------------------------------------------------------------------

// Fingerprints are taken lazily: without versions on both sides a change is decided without them.
function cambioCon(
  anterior: unknown,
  nueva: unknown,
  huellaAnterior: () => string,
  huellaNueva: () => string,
): boolean {
  if (!(tieneVersion(anterior) && tieneVersion(nueva))) return !igualdadEstable(anterior, nueva);
  return (
    miembro(anterior, "version") !== miembro(nueva, "version") ||
    CLAVES_DE_AJUSTES.some((clave) => miembro(anterior, clave) !== miembro(nueva, clave)) ||
    huellaAnterior() !== huellaNueva()
  );
}

function reencolarCon(
  anterior: unknown,
  nueva: unknown,
  huellaAnterior: () => string,
  huellaNueva: () => string,
): boolean {
  return (
    (tieneVersion(anterior) &&
      tieneVersion(nueva) &&
      miembro(anterior, "version") !== miembro(nueva, "version")) ||
    huellaAnterior() !== huellaNueva()
  );
}

function esRegistro(valor: unknown): valor is object {
  return typeof valor === "object" && valor !== null && !Array.isArray(valor);
}

function miembro(valor: unknown, nombre: string): unknown {
  if (!esRegistro(valor) || !Object.hasOwn(valor, nombre)) return undefined;
  return (valor as Record<string, unknown>)[nombre];
}

/** A value as text: numbers as JSON writes them, texts as they are, other values as JSON. */
function comoTexto(valor: unknown): string {
  return typeof valor === "string" ? valor : serializacionCanonica(valor);
}

function textoOVacio(valor: unknown): string {
  return valor === undefined || valor === null ? "" : comoTexto(valor);
}

/** In the page and item parts an absent value is written "undefined" and null "null". */
function textoLiteral(registro: object, nombre: string): string {
  const valor = miembro(registro, nombre);
  return valor === undefined ? "undefined" : comoTexto(valor);
}

function lista(duenio: unknown, nombre: string): object[] {
  const valor = miembro(duenio, nombre);
  if (valor === undefined || valor === null) return [];
  if (!Array.isArray(valor)) throw new TypeError(`${nombre} no es una lista`);
  return valor.map((elemento: unknown) => {
    if (elemento === null || elemento === undefined) {
      throw new TypeError(`${nombre} tiene un elemento nulo`);
    }
    // Like normalisation, any other non-object reads as a record without members.
    return esRegistro(elemento) ? elemento : {};
  });
}

/**
 * Stable ascending sort by a numeric member. Entries whose key is not a number go after all
 * numbered ones, in array order, so the order is always defined.
 */
function ordenadosPor(elementos: object[], nombre: string): object[] {
  const clave = (elemento: object) => {
    const valor = miembro(elemento, nombre);
    return typeof valor === "number" && !Number.isNaN(valor) ? valor : Number.POSITIVE_INFINITY;
  };
  return elementos
    .map((elemento, posicion) => ({ elemento, posicion, clave: clave(elemento) }))
    .sort((a, b) => a.clave - b.clave || a.posicion - b.posicion)
    .map(({ elemento }) => elemento);
}
