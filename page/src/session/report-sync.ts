import type { BackendClient } from "./backend-client";

export type ReportSync = BackendClient["reportSync"];

/**
 * `reportSync` of the client with its failures also written to the console (its caller ignores
 * them), then thrown on unchanged.
 */
export function reportSyncConRegistro(
  cliente: Pick<BackendClient, "reportSync">,
  escribirError: (...datos: unknown[]) => void = (...datos) => console.error(...datos),
): ReportSync {
  return async (token, version, sincronizado) => {
    try {
      return await cliente.reportSync(token, version, sincronizado);
    } catch (error) {
      escribirError("[debug] reportSync ERROR", error);
      throw error;
    }
  };
}
