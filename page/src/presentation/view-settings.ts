/** The page's version, shown by the version badge. */
export const PAGE_VERSION = "0.2.0";

export type ObjectFit = "cover" | "contain" | "fill";

const OBJECT_FITS: Readonly<Record<string, ObjectFit>> = {
  llenar: "cover",
  ajustar: "contain",
  estirar: "fill",
};

/** CSS object fit of a fit mode; anything unknown fits the media inside its box. */
export function objectFit(mode: string | undefined): ObjectFit {
  return mode !== undefined && Object.hasOwn(OBJECT_FITS, mode) ? OBJECT_FITS[mode] : "contain";
}

const ROTATED_ORIENTATIONS = ["vertical_90", "invertida_180", "vertical_270"] as const;

/** Every class that an orientation can put on the player screen. */
export const ORIENTATION_CLASSES: readonly string[] = ROTATED_ORIENTATIONS.map(
  (value) => `orientacion-${value}`,
);

/** The player screen's class for an orientation, or null for landscape and unknown values. */
export function orientationClass(orientacion: string): string | null {
  return (ROTATED_ORIENTATIONS as readonly string[]).includes(orientacion)
    ? `orientacion-${orientacion}`
    : null;
}
