// Every request and realtime event, in arrival order, so tests can assert on what the player sent.
import { EventEmitter } from "node:events";

const BODY_LIMIT = 64 * 1024;

/**
 * Filter fields, all optional: `since` (entries with a greater seq), `server` ("api", "media",
 * "realtime"), `method`, `path` (exact pathname), `pathPrefix`, `event` (realtime event name),
 * `host`.
 */
export function matchesFilter(entry, filter = {}) {
  if (filter.since !== undefined && !(entry.seq > Number(filter.since))) return false;
  if (filter.server && entry.server !== filter.server) return false;
  if (filter.method && entry.method !== String(filter.method).toUpperCase()) return false;
  if (filter.path && entry.path !== filter.path) return false;
  if (filter.pathPrefix && !entry.path.startsWith(filter.pathPrefix)) return false;
  if (filter.event && entry.event !== filter.event) return false;
  if (filter.host && entry.host !== filter.host) return false;
  return true;
}

export class RequestLog extends EventEmitter {
  #entries = [];
  #seq = 0;
  #limit;

  constructor({ limit = 10_000 } = {}) {
    super();
    this.#limit = limit;
  }

  /**
   * Records an HTTP request. It is listed at once, but announced to `waitFor` only by
   * `setBody` or `announce`, so a waiter sees the body.
   */
  addRequest(server, req) {
    const url = new URL(req.url ?? "/", "http://placeholder");
    const rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    }
    return this.#add(false, {
      server,
      method: req.method,
      url: req.url,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      host: req.headers.host ?? "",
      headers: { ...req.headers },
      rawHeaders,
      body: "",
      status: null,
      completo: false,
      bytesSent: 0,
      fault: null,
    });
  }

  /** Records a realtime event, received ("in") or pushed ("out"). */
  addEvent({ event, direction, dspUuid = null, data, socketId = null, host = "" }) {
    return this.#add(true, {
      server: "realtime",
      method: "EVENT",
      path: "/realtime",
      host,
      event,
      direction,
      dspUuid,
      socketId,
      body: data === undefined ? "" : JSON.stringify(data),
    });
  }

  setBody(entry, buffer) {
    entry.body = buffer.length > BODY_LIMIT ? `<${buffer.length} bytes>` : buffer.toString("utf8");
    this.announce(entry);
  }

  announce(entry) {
    this.emit("entry", entry);
  }

  list(filter) {
    return this.#entries.filter((entry) => matchesFilter(entry, filter)).map((e) => ({ ...e }));
  }

  clear() {
    this.#entries = [];
  }

  /** Resolves with the first entry (already logged or to come) that matches the filter. */
  waitFor(filter, { timeoutMs = 10_000 } = {}) {
    const found = this.#entries.find((entry) => matchesFilter(entry, filter));
    if (found) return Promise.resolve({ ...found });
    return new Promise((resolve, reject) => {
      const onEntry = (entry) => {
        if (!matchesFilter(entry, filter)) return;
        clearTimeout(timer);
        this.off("entry", onEntry);
        resolve({ ...entry });
      };
      const timer = setTimeout(() => {
        this.off("entry", onEntry);
        reject(new Error(`No log entry matched ${JSON.stringify(filter)} in ${timeoutMs} ms`));
      }, timeoutMs);
      this.on("entry", onEntry);
    });
  }

  #add(announce, fields) {
    const entry = { seq: ++this.#seq, time: new Date().toISOString(), ...fields };
    this.#entries.push(entry);
    if (this.#entries.length > this.#limit) this.#entries.shift();
    if (announce) this.announce(entry);
    return entry;
  }
}
