import type { BackendClient } from "./backend-client";

export type ReportSync = BackendClient["reportSync"];

/**
 * `reportSync` of the client with its failures also written to the console (its caller ignores
 * them), then thrown on unchanged.
 */
export function reportSyncWithLog(
  client: Pick<BackendClient, "reportSync">,
  writeError: (...data: unknown[]) => void = (...data) => console.error(...data),
): ReportSync {
  return async (token, version, sincronizado) => {
    try {
      return await client.reportSync(token, version, sincronizado);
    } catch (error) {
      writeError("[debug] reportSync ERROR", error);
      throw error;
    }
  };
}
