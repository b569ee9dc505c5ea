/** How a backend call failed: offline, token refused, or a server-side failure. */
export type BackendErrorKind = "red" | "autenticacion" | "servidor";

/** The plain record every backend call fails with. */
export interface BackendError {
  tipo: BackendErrorKind;
  mensaje: string;
  /** The HTTP status, for the two server-side causes only. */
  status?: number;
  /** The transport's own failure, for "red" only. */
  causa?: unknown;
}

export function isBackendError(value: unknown): value is BackendError {
  if (typeof value !== "object" || value === null) return false;
  const { tipo, mensaje } = value as { tipo?: unknown; mensaje?: unknown };
  return (
    (tipo === "red" || tipo === "autenticacion" || tipo === "servidor") &&
    typeof mensaje === "string"
  );
}
