// How the display settings of an assigned-content answer are read. The answer is taken as the
// backend sent it: these readings are deliberately looser (truth values) or stricter (numbers
// only) than the content model's normalisation.

export const BRILLO_POR_DEFECTO = 100;

/** The highest opacity of the dimming layer for any level above 0, so content stays visible. */
const OPACIDAD_MAXIMA_ATENUADA = 0.9;

function miembro(respuesta: unknown, nombre: string): unknown {
  if (typeof respuesta !== "object" || respuesta === null) return undefined;
  return (respuesta as Record<string, unknown>)[nombre];
}

/** `apagado` as a truth value: the text "false" counts as true, a missing member as false. */
export function leerApagado(respuesta: unknown): boolean {
  return Boolean(miembro(respuesta, "apagado"));
}

export function leerMostrarBadgeConexion(respuesta: unknown): boolean {
  return Boolean(miembro(respuesta, "mostrarBadgeConexion"));
}

/** `brillo` when it is a number (even out of range or fractional), else the default level. */
export function leerBrillo(respuesta: unknown): number {
  const brillo = miembro(respuesta, "brillo");
  return typeof brillo === "number" ? brillo : BRILLO_POR_DEFECTO;
}

/** The opacity of the black dimming layer that stands for a brightness level. */
export function opacidadDeBrilloSimulado(nivel: number): number {
  const acotado = Math.min(100, Math.max(0, nivel));
  if (acotado === 0) return 1;
  // (100 - n) / 100 rather than 1 - n / 100: same value, without binary-fraction noise in its text.
  return Math.min(OPACIDAD_MAXIMA_ATENUADA, (100 - acotado) / 100);
}
