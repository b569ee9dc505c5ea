/** The page's version, shown by the version badge. */
export const VERSION_PAGINA = "0.2.0";

export type AjusteDeObjeto = "cover" | "contain" | "fill";

const AJUSTES: Readonly<Record<string, AjusteDeObjeto>> = {
  llenar: "cover",
  ajustar: "contain",
  estirar: "fill",
};

/** CSS object fit of a fit mode; anything unknown fits the media inside its box. */
export function ajusteDeObjeto(modo: string | undefined): AjusteDeObjeto {
  return modo !== undefined && Object.hasOwn(AJUSTES, modo) ? AJUSTES[modo] : "contain";
}

const ORIENTACIONES_GIRADAS = ["vertical_90", "invertida_180", "vertical_270"] as const;

/** Every class that an orientation can put on the player screen. */
export const CLASES_ORIENTACION: readonly string[] = ORIENTACIONES_GIRADAS.map(
  (valor) => `orientacion-${valor}`,
);

/** The player screen's class for an orientation, or null for landscape and unknown values. */
export function claseDeOrientacion(orientacion: string): string | null {
  return (ORIENTACIONES_GIRADAS as readonly string[]).includes(orientacion)
    ? `orientacion-${orientacion}`
    : null;
}
