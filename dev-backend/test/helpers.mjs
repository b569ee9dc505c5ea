// Shared by the dev backend's tests: a backend on free ports and a raw HTTP client that can
// set any Host header (the media server reads the bucket from it).
import http from "node:http";
import { io } from "socket.io-client";
import { startDevBackend } from "../index.mjs";

/** First start may generate the demo media (a few seconds); later starts are fast. */
export const START_TIMEOUT_MS = 60_000;

export function startTestBackend(options = {}) {
  return startDevBackend({ port: 0, mediaPort: 0, demoMedia: false, ...options });
}

/**
 * One request to 127.0.0.1. `url` may name any host: it becomes the Host header while the
 * connection still goes to loopback. Resolves with {status, headers, body (Buffer), json()}.
 */
export function request(url, { method = "GET", headers = {}, body } = {}) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port: target.port,
        method,
        path: target.pathname + target.search,
        headers: { Host: target.host, ...headers },
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () => {
          const bytes = Buffer.concat(chunks);
          resolve({
            status: res.statusCode,
            headers: res.headers,
            body: bytes,
            json: () => JSON.parse(bytes.toString("utf8")),
          });
        });
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(
      body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    );
  });
}

/** A JSON request with the device token as bearer credential. */
export function deviceCall(backend, method, path, token, body) {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  return request(backend.url + path, { method, headers, body });
}

/** A Socket.IO client on the realtime namespace; never reconnects on its own. */
export function realtimeClient(backend, auth, options = {}) {
  return io(`${backend.url}/realtime`, {
    path: "/socket.io/",
    auth,
    reconnection: false,
    forceNew: true,
    ...options,
  });
}

/** Resolves with the arguments of the next `event` on `emitter`. */
export function nextEvent(emitter, event, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`no "${event}" in ${timeoutMs} ms`)),
      timeoutMs,
    );
    emitter.once(event, (...args) => {
      clearTimeout(timer);
      resolve(args);
    });
  });
}
