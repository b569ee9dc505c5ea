/**
 * The instant (milliseconds since the Unix epoch) as ISO 8601 in UTC with milliseconds,
 * "YYYY-MM-DDTHH:MM:SS.sssZ". Fractions of a millisecond are dropped. Throws a RangeError for an
 * instant that is not finite or lies outside the years 0 to 9999.
 */
export function isoText(instantMs: number): string {
  const date = new Date(instantMs);
  const year = date.getUTCFullYear();
  // Outside these years the engine writes a signed six-digit year, which is not the exchanged form.
  if (!(year >= 0 && year <= 9999)) {
    throw new RangeError(`Instante fuera de rango: ${instantMs}`);
  }
  return date.toISOString();
}
