// Injected failures: tests make chosen requests answer a status, wait, stall, trickle or drop.
import { OperationError } from "./state.mjs";

const SERVERS = ["api", "media", "any"];

/**
 * A rule: `path` (required) with `match` "prefix" (default) or "exact"; optional `server`
 * ("api" default, "media", "any"), `method` ("*": every method, preflights included), `bucket`
 * (media only), `times` (how many requests it hits before it vanishes), `label` (a note for
 * whoever lists the rules). Effects, combinable: `delayMs`, then one of `drop` (destroy the
 * connection), `status` (with `body`: an object answered as JSON, a text answered as it is, and
 * `contentType`), and for what is then answered `stall` (headers sent, body never finishes,
 * after `stallAfterBytes`, default 0) or `throttleBps` (bytes per second); `cutAfterBytes`
 * (the connection is destroyed once that many body bytes went out); `noRanges` (media: a server
 * without range support, answering 200 with the whole object and no Accept-Ranges).
 */
export function normalizeFault(rule) {
  if (typeof rule !== "object" || rule === null) throw bad("Una falla debe ser un objeto");
  const fault = {
    server: rule.server ?? "api",
    method: rule.method === undefined ? null : String(rule.method).toUpperCase(),
    path: rule.path,
    match: rule.match ?? "prefix",
    bucket: rule.bucket ?? null,
    times: rule.times ?? null,
    delayMs: rule.delayMs ?? 0,
    drop: rule.drop ?? false,
    status: rule.status ?? null,
    body: rule.body,
    contentType: rule.contentType ?? null,
    stall: rule.stall ?? false,
    stallAfterBytes: rule.stallAfterBytes ?? 0,
    throttleBps: rule.throttleBps ?? null,
    cutAfterBytes: rule.cutAfterBytes ?? null,
    noRanges: rule.noRanges ?? false,
    label: rule.label ?? null,
  };
  if (!SERVERS.includes(fault.server)) throw bad(`server debe ser uno de ${SERVERS.join(", ")}`);
  if (typeof fault.path !== "string" || !fault.path.startsWith("/")) {
    throw bad('path debe empezar por "/"');
  }
  if (!["prefix", "exact"].includes(fault.match)) throw bad('match: "prefix" o "exact"');
  if (fault.times !== null && !(Number.isInteger(fault.times) && fault.times > 0)) {
    throw bad("times debe ser un entero positivo");
  }
  if (!(Number.isFinite(fault.delayMs) && fault.delayMs >= 0)) throw bad("delayMs inválido");
  const { status } = fault;
  if (status !== null && !(Number.isInteger(status) && status >= 200 && status <= 599)) {
    throw bad("status debe ser un código HTTP final (200-599)");
  }
  if (
    fault.throttleBps !== null &&
    !(Number.isFinite(fault.throttleBps) && fault.throttleBps > 0)
  ) {
    throw bad("throttleBps debe ser positivo");
  }
  if (!(Number.isInteger(fault.stallAfterBytes) && fault.stallAfterBytes >= 0)) {
    throw bad("stallAfterBytes inválido");
  }
  if (
    fault.cutAfterBytes !== null &&
    !(Number.isInteger(fault.cutAfterBytes) && fault.cutAfterBytes >= 0)
  ) {
    throw bad("cutAfterBytes inválido");
  }
  if (fault.label !== null && typeof fault.label !== "string") throw bad("label debe ser texto");
  for (const flag of ["drop", "stall", "noRanges"]) {
    if (typeof fault[flag] !== "boolean") throw bad(`${flag} debe ser booleano`);
  }
  return fault;
}

export class FaultRegistry {
  #rules = [];
  #nextId = 1;

  /** `first`: the rule is checked before those already there. */
  add(rule, { first = false } = {}) {
    const fault = { id: String(this.#nextId++), hits: 0, ...normalizeFault(rule) };
    if (first) this.#rules.unshift(fault);
    else this.#rules.push(fault);
    return fault;
  }

  has(id) {
    return this.#rules.some((rule) => rule.id === String(id));
  }

  list() {
    return this.#rules.map((rule) => ({ ...rule }));
  }

  remove(id) {
    const before = this.#rules.length;
    this.#rules = this.#rules.filter((rule) => rule.id !== String(id));
    return this.#rules.length !== before;
  }

  clear() {
    this.#rules = [];
  }

  /** The first rule that matches the request, counting the hit; null when none does. */
  take({ server, method, path, bucket = null }) {
    const rule = this.#rules.find((r) => matches(r, { server, method, path, bucket }));
    if (!rule) return null;
    rule.hits += 1;
    if (rule.times !== null && rule.hits >= rule.times) this.remove(rule.id);
    return rule;
  }
}

function matches(rule, request) {
  if (rule.server !== "any" && rule.server !== request.server) return false;
  // A preflight is hit only when asked for: failing it would hide the status from the page.
  const methodHit =
    rule.method === "*" ||
    (rule.method === null ? request.method !== "OPTIONS" : rule.method === request.method);
  if (!methodHit) return false;
  if (rule.bucket !== null && rule.bucket !== request.bucket) return false;
  return rule.match === "exact" ? request.path === rule.path : request.path.startsWith(rule.path);
}

function bad(message) {
  return new OperationError(400, message);
}
