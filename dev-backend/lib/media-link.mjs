// The media server's link as the operator shapes it from the panel: paced, cut after some bytes
// of every answer, without range support. One media rule in the fault registry stands for it, so
// a reset of the faults also gives the link back whole.
import { OperationError } from "./state.mjs";

const LINK_LABEL = "red-medios";
const NONE = { bytesPorSegundo: null, cortarTrasBytes: null, sinRangos: false };

/** `faults`: the FaultRegistry. */
export function createMediaLink({ faults }) {
  let ruleId = null;
  let settings = NONE;

  const view = () => (ruleId !== null && faults.has(ruleId) ? settings : NONE);

  return {
    state: view,

    /**
     * `bytesPorSegundo` (pacing, null for none), `cortarTrasBytes` (each answer's connection cut
     * after that many body bytes, null for none), `sinRangos`; returns the new state.
     */
    set(asked) {
      const next = { ...NONE, ...(asked ?? {}) };
      if (typeof next.sinRangos !== "boolean") {
        throw new OperationError(400, "sinRangos debe ser booleano");
      }
      const rule = {
        server: "media",
        path: "/",
        label: LINK_LABEL,
        ...(next.bytesPorSegundo !== null ? { throttleBps: next.bytesPorSegundo } : {}),
        ...(next.cortarTrasBytes !== null ? { cutAfterBytes: next.cortarTrasBytes } : {}),
        noRanges: next.sinRangos,
      };
      const shaped =
        next.bytesPorSegundo !== null || next.cortarTrasBytes !== null || next.sinRangos;
      // Checked before the old rule goes, so a bad value leaves the link as it was.
      const added = shaped ? faults.add(rule) : null;
      if (ruleId !== null) faults.remove(ruleId);
      ruleId = added?.id ?? null;
      settings = added
        ? {
            bytesPorSegundo: next.bytesPorSegundo,
            cortarTrasBytes: next.cortarTrasBytes,
            sinRangos: next.sinRangos,
          }
        : NONE;
      return view();
    },
  };
}
