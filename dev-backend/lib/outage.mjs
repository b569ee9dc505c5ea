// A simulated outage of the backend origin, made of drop rules in the fault registry: while it
// is on, the device API and the Socket.IO gateway never answer, as if the server were down.
// The operator API, the panel, the media server and the test API keep answering.
import { OperationError } from "./state.mjs";

const DEVICE_PATHS = ["/registro/", "/devices/", "/socket.io/"];
const OUTAGE_LABEL = "caida";

/**
 * `faults`: the FaultRegistry; `realtime`: {dropConnections()}. The outage is on while all of
 * its rules are in the registry, so clearing the faults (or a reset) also ends it.
 */
export function createOutage({ faults, realtime }) {
  let ruleIds = [];
  let since = null;

  const active = () => ruleIds.length > 0 && ruleIds.every((id) => faults.has(id));
  const view = () => {
    const activa = active();
    return { activa, desde: activa ? since : null };
  };

  return {
    state: view,

    /** Turns the outage on or off; returns the new state. */
    set(on) {
      if (typeof on !== "boolean") throw new OperationError(400, "activa debe ser booleano");
      if (on === active()) return view();
      for (const id of ruleIds) faults.remove(id);
      ruleIds = [];
      since = null;
      if (on) {
        // First in the registry: during an outage no other rule gets to answer for the server.
        ruleIds = DEVICE_PATHS.map(
          (path) =>
            faults.add({ path, method: "*", drop: true, label: OUTAGE_LABEL }, { first: true }).id,
        );
        since = new Date().toISOString();
        realtime.dropConnections();
      }
      return view();
    },
  };
}
