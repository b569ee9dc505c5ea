// How the display settings of an assigned-content answer are read. The answer is taken as the
// backend sent it: these readings are deliberately looser (truth values) or stricter (numbers
// only) than the content model's normalisation.

export const DEFAULT_BRIGHTNESS = 100;

/** The highest opacity of the dimming layer for any level above 0, so content stays visible. */
const MAX_DIMMING_OPACITY = 0.9;

function member(response: unknown, name: string): unknown {
  if (typeof response !== "object" || response === null) return undefined;
  return (response as Record<string, unknown>)[name];
}

/** `apagado` as a truth value: the text "false" counts as true, a missing member as false. */
export function readScreenOff(response: unknown): boolean {
  return Boolean(member(response, "apagado"));
}

export function readShowConnectionBadge(response: unknown): boolean {
  return Boolean(member(response, "mostrarBadgeConexion"));
}

/** `brillo` when it is a number (even out of range or fractional), else the default level. */
export function readBrightness(response: unknown): number {
  const brillo = member(response, "brillo");
  return typeof brillo === "number" ? brillo : DEFAULT_BRIGHTNESS;
}

/** The opacity of the black dimming layer that stands for a brightness level. */
export function simulatedBrightnessOpacity(nivel: number): number {
  const clamped = Math.min(100, Math.max(0, nivel));
  if (clamped === 0) return 1;
  // (100 - n) / 100 rather than 1 - n / 100: same value, without binary-fraction noise in its text.
  return Math.min(MAX_DIMMING_OPACITY, (100 - clamped) / 100);
}
