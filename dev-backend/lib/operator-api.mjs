// What the panel does: link codes, assign content, change settings, queue commands, revoke;
// plus uploading objects to the media server. Also the panel's own files.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { OperationError } from "./state.mjs";
import { ok } from "./device-api.mjs";

const PANEL_FILES = {
  "/panel": ["index.html", "text/html; charset=utf-8"],
  "/panel/panel.js": ["panel.js", "text/javascript; charset=utf-8"],
  "/panel/panel.css": ["panel.css", "text/css; charset=utf-8"],
};

/**
 * `demo`: {available(), assignment(kind)}; `realtime`: {socketCount(token)}; `outage`:
 * {state(), set(on)}; `mediaLink`: {state(), set(settings)}.
 */
export function registerOperatorApi(
  router,
  { state, objects, demo, realtime, outage, mediaLink, panelDir },
) {
  const base = "/operador/api";
  const view = (device) => ({
    ...device,
    sockets: realtime.socketCount(device.dspToken),
    contenido: state.contentFor(device),
  });

  router.add("GET", `${base}/estado`, () =>
    ok({
      codigos: state.codes(),
      dispositivos: state.devices().map(view),
      demo: demo.available(),
      caida: outage.state(),
      redMedios: mediaLink.state(),
    }),
  );
  router.add("GET", `${base}/red-medios`, () => ok(mediaLink.state()));
  router.add("PUT", `${base}/red-medios`, ({ json }) => ok(mediaLink.set(optionalObject(json()))));
  router.add("GET", `${base}/caida`, () => ok(outage.state()));
  router.add("PUT", `${base}/caida`, ({ json }) => ok(outage.set(optionalObject(json()).activa)));
  router.add("GET", `${base}/codigos`, () => ok(state.codes()));
  router.add("POST", `${base}/codigos/:codigo/vincular`, ({ params, json }) =>
    ok(view(state.linkCode(params.codigo, optionalObject(json())))),
  );

  router.add("GET", `${base}/dispositivos`, () => ok(state.devices().map(view)));
  router.add("POST", `${base}/dispositivos`, ({ json }) =>
    ok(view(state.createDevice(optionalObject(json()))), 201),
  );
  router.add("GET", `${base}/dispositivos/:id`, ({ params }) => ok(view(state.device(params.id))));
  router.add("GET", `${base}/dispositivos/:id/contenido`, ({ params }) =>
    ok(state.contentFor(state.device(params.id))),
  );
  router.add("PUT", `${base}/dispositivos/:id/asignacion`, ({ params, json }) =>
    ok(view(state.assign(params.id, assignmentFrom(json(), demo)))),
  );
  router.add("PATCH", `${base}/dispositivos/:id/ajustes`, ({ params, json }) =>
    ok(view(state.updateSettings(params.id, json()))),
  );
  router.add("POST", `${base}/dispositivos/:id/comandos`, ({ params, json }) => {
    const { cmdTipo, cmdPayload } = optionalObject(json());
    return ok(state.queueCommand(params.id, cmdTipo, cmdPayload), 201);
  });
  router.add("POST", `${base}/dispositivos/:id/sync`, ({ params }) =>
    ok(view(state.pushSync(params.id))),
  );
  router.add("POST", `${base}/dispositivos/:id/revocar`, ({ params }) =>
    ok(view(state.revoke(params.id))),
  );

  router.add("GET", `${base}/objetos`, () => ok(objects.list()));
  router.add("PUT", `${base}/objetos/:bucket/*`, ({ params, req, body }) => {
    if (!params.rest) throw new OperationError(400, "Falta la clave del objeto");
    const contentType = req.headers["content-type"];
    return ok(objects.put(params.bucket, params.rest, { body, contentType }), 201);
  });

  router.add("GET", "/", () => ({ status: 302, headers: { Location: "/panel" }, body: "" }));
  for (const [path, [file, type]] of Object.entries(PANEL_FILES)) {
    router.add("GET", path, async () => ({
      status: 200,
      headers: { "Content-Type": type, "Cache-Control": "no-cache" },
      body: await readFile(join(panelDir, file)),
    }));
  }
}

/** {demo: "playlist"|"escenario"|"ninguna"} | {items, nombre?} | {paginas, nombre?}. */
function assignmentFrom(body, demo) {
  const value = optionalObject(body);
  if (value.demo !== undefined) return demo.assignment(value.demo);
  if (value.items !== undefined) {
    return { tipo: "playlist", nombre: value.nombre, items: value.items };
  }
  if (value.paginas !== undefined) {
    return { tipo: "escenario", nombre: value.nombre, paginas: value.paginas };
  }
  if (value.tipo === "ninguna") return { tipo: "ninguna" };
  throw new OperationError(400, 'Indique demo, items, paginas o tipo "ninguna"');
}

function optionalObject(value) {
  if (value === undefined) return {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new OperationError(400, "El cuerpo debe ser un objeto JSON");
  }
  return value;
}
