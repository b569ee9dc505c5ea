/** How a backend call failed: offline, token refused, or a server-side failure. */
export type TipoBackendError = "red" | "autenticacion" | "servidor";

/** The plain record every backend call fails with. */
export interface BackendError {
  tipo: TipoBackendError;
  mensaje: string;
  /** The HTTP status, for the two server-side causes only. */
  status?: number;
  /** The transport's own failure, for "red" only. */
  causa?: unknown;
}

export function esBackendError(valor: unknown): valor is BackendError {
  if (typeof valor !== "object" || valor === null) return false;
  const { tipo, mensaje } = valor as { tipo?: unknown; mensaje?: unknown };
  return (
    (tipo === "red" || tipo === "autenticacion" || tipo === "servidor") &&
    typeof mensaje === "string"
  );
}
