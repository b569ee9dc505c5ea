// The backend origin: REST API, operator API and panel, test API, and the Socket.IO gateway,
// all on one HTTP server. Every request is logged and may meet an injected fault first.
import http from "node:http";
import { corsHeaders, preflightHeaders } from "./cors.mjs";
import { registerDeviceApi } from "./device-api.mjs";
import { BodyTooLarge, faultPreamble, readBody, trackAnswer } from "./http-common.mjs";
import { registerOperatorApi } from "./operator-api.mjs";
import { createMediaLink } from "./media-link.mjs";
import { createOutage } from "./outage.mjs";
import { attachRealtime } from "./realtime.mjs";
import { faultReply, jsonReply, respond } from "./responder.mjs";
import { Router } from "./router.mjs";
import { OperationError } from "./state.mjs";
import { TEST_PREFIX, registerTestApi } from "./test-api.mjs";

const JSON_LIMIT = 1024 * 1024;
const UPLOAD_LIMIT = 512 * 1024 * 1024;
const SOCKET_IO_PREFIX = "/socket.io/";

export function createApiServer({ state, log, faults, objects, timers, demo, panelDir }) {
  const server = http.createServer();
  const realtime = attachRealtime(server, { state, log });
  // Socket.IO installed its own listeners; they run behind ours, so its requests are logged
  // and can be failed like any other.
  const [engineRequest] = server.listeners("request");
  const [engineUpgrade] = server.listeners("upgrade");
  server.removeAllListeners("request");
  server.removeAllListeners("upgrade");

  const outage = createOutage({ faults, realtime });
  const mediaLink = createMediaLink({ faults });

  const router = new Router();
  registerDeviceApi(router, { state });
  registerOperatorApi(router, { state, objects, demo, realtime, outage, mediaLink, panelDir });
  registerTestApi(router, { state, log, faults, outage });

  server.on("request", (req, res) => {
    handle(req, res).catch((error) => {
      console.error("[dev-backend] api:", error);
      res.destroy();
    });
  });

  server.on("upgrade", (req, socket, head) => {
    const entry = log.addRequest("api", req);
    log.announce(entry);
    const fault = faults.take({ server: "api", method: "GET", path: pathOf(req) });
    if (fault?.drop) {
      entry.fault = fault.id;
      socket.destroy();
      return;
    }
    engineUpgrade.call(server, req, socket, head);
  });

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://placeholder");
    const isTest = url.pathname.startsWith(TEST_PREFIX);
    const entry = isTest ? null : log.addRequest("api", req);
    if (entry) trackAnswer(entry, res);

    const viaSocketIo = url.pathname.startsWith(SOCKET_IO_PREFIX);
    let body = Buffer.alloc(0);
    if (viaSocketIo) {
      log.announce(entry);
    } else {
      try {
        const limit = url.pathname.startsWith("/operador/api/objetos/") ? UPLOAD_LIMIT : JSON_LIMIT;
        body = await readBody(req, limit);
      } catch (error) {
        if (!(error instanceof BodyTooLarge)) throw error;
        return respond(req, res, jsonReply(413, { error: error.message }, corsHeaders(req)));
      }
      if (entry) log.setBody(entry, body);
    }

    const fault = isTest
      ? null
      : faults.take({ server: "api", method: req.method, path: url.pathname });
    if (fault) {
      entry.fault = fault.id;
      if (await faultPreamble(fault, req, res, timers)) return;
      if (fault.status !== null) {
        return respond(req, res, faultReply(fault, corsHeaders(req)), fault);
      }
    }

    if (viaSocketIo) return engineRequest.call(server, req, res);

    if (req.method === "OPTIONS") {
      const headers = preflightHeaders(req);
      const reply = headers
        ? { status: 204, headers }
        : jsonReply(403, { error: "Origen no permitido" });
      return respond(req, res, reply, fault);
    }

    const reply = await dispatch(req, url, body);
    respond(req, res, { ...reply, headers: { ...corsHeaders(req), ...reply.headers } }, fault);
  }

  async function dispatch(req, url, body) {
    const found = router.match(req.method, url.pathname);
    if (!found) return jsonReply(404, { error: `Ruta desconocida: ${req.method} ${url.pathname}` });
    if (found.allowed) {
      return jsonReply(405, { error: "Método no permitido" }, { Allow: found.allowed.join(", ") });
    }
    const json = () => {
      if (body.length === 0) return undefined;
      try {
        return JSON.parse(body.toString("utf8"));
      } catch {
        throw new OperationError(400, "El cuerpo no es JSON válido");
      }
    };
    try {
      return await found.handler({ req, url, params: found.params, body, json });
    } catch (error) {
      if (error instanceof OperationError) return jsonReply(error.status, { error: error.message });
      console.error("[dev-backend] handler:", error);
      return jsonReply(500, { error: "Error interno del backend de desarrollo" });
    }
  }

  return { server, realtime, outage };
}

function pathOf(req) {
  return new URL(req.url ?? "/", "http://placeholder").pathname;
}
