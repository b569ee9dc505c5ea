/**
 * The instant (milliseconds since the Unix epoch) as ISO 8601 in UTC with milliseconds,
 * "YYYY-MM-DDTHH:MM:SS.sssZ". Fractions of a millisecond are dropped. Throws a RangeError for an
 * instant that is not finite or lies outside the years 0 to 9999.
 */
export function textoIso(instanteMs: number): string {
  const fecha = new Date(instanteMs);
  const anio = fecha.getUTCFullYear();
  // Outside these years the engine writes a signed six-digit year, which is not the exchanged form.
  if (!(anio >= 0 && anio <= 9999)) {
    throw new RangeError(`Instante fuera de rango: ${instanteMs}`);
  }
  return fecha.toISOString();
}
