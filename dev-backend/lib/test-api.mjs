// Endpoints for tests: the request log, fault injection and a full reset. Requests to these
// paths are neither logged nor subject to faults.
import { ok } from "./device-api.mjs";
import { OperationError } from "./state.mjs";

export const TEST_PREFIX = "/__test/";

export function registerTestApi(router, { state, log, faults, outage }) {
  router.add("GET", "/__test/log", ({ url }) => ok(log.list(Object.fromEntries(url.searchParams))));
  router.add("DELETE", "/__test/log", () => {
    log.clear();
    return ok({ vaciado: true });
  });

  router.add("GET", "/__test/faults", () => ok(faults.list()));
  router.add("POST", "/__test/faults", ({ json }) => ok(faults.add(json()), 201));
  router.add("DELETE", "/__test/faults", () => {
    faults.clear();
    return ok({ vaciado: true });
  });
  router.add("DELETE", "/__test/faults/:id", ({ params }) => {
    if (!faults.remove(params.id)) throw new OperationError(404, `Falla desconocida: ${params.id}`);
    return ok({ eliminada: params.id });
  });

  // The same switch as the operator's, on a path that is never faulted.
  router.add("GET", "/__test/outage", () => ok(outage.state()));
  router.add("PUT", "/__test/outage", ({ json }) => ok(outage.set(json()?.activa)));

  router.add("POST", "/__test/reset", () => {
    state.reset();
    faults.clear();
    log.clear();
    return ok({ reiniciado: true });
  });
}
