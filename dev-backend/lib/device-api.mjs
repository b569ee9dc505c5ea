// The REST API the player calls: pairing and the bearer-token "/devices/me" endpoints.
import { OperationError } from "./state.mjs";
import { jsonReply } from "./responder.mjs";

/** Every success is wrapped in the `data` envelope. */
export const ok = (data, status = 200) => jsonReply(status, { data });

export function registerDeviceApi(router, { state }) {
  const authed = (handler) => (context) => {
    const found = /^Bearer (.+)$/.exec(context.req.headers.authorization ?? "");
    const device = found && state.deviceByToken(found[1]);
    if (!device) {
      throw new OperationError(401, "Token de dispositivo ausente, desconocido o revocado");
    }
    return handler({ ...context, device });
  };

  router.add("POST", "/registro/codigo", () => ok(state.issueCode(), 201));

  router.add("GET", "/registro/estado", ({ url }) => {
    const codigo = url.searchParams.get("codigo");
    if (!codigo) throw new OperationError(400, "Falta el parámetro codigo");
    const answer = state.pollCode(codigo);
    if (!answer) throw new OperationError(404, `Código desconocido: ${codigo}`);
    return ok(answer, answer.expirado ? 410 : 200);
  });

  router.add(
    "GET",
    "/devices/me/content",
    authed(({ device }) => ok(state.contentFor(device))),
  );

  router.add(
    "POST",
    "/devices/me/reproducciones",
    authed(({ device, json }) => {
      const received = state.recordPlayback(device, objectBody(json()).eventos);
      return ok({ recibidos: received });
    }),
  );

  router.add(
    "POST",
    "/devices/me/sync",
    authed(({ device, json }) => {
      const { version, sincronizado } = objectBody(json());
      if (typeof sincronizado !== "boolean") {
        throw new OperationError(400, "sincronizado debe ser booleano");
      }
      state.recordSync(device, { version, sincronizado });
      return ok({ version: device.version, registrado: true });
    }),
  );

  router.add(
    "GET",
    "/devices/me/commands",
    authed(({ device }) => ok(state.pendingCommands(device))),
  );

  router.add(
    "POST",
    "/devices/me/commands/:cmdUuid/ack",
    authed(({ device, params, json }) => {
      const command = state.acknowledge(device, params.cmdUuid, objectBody(json()));
      return ok({ cmdUuid: command.cmdUuid, estado: command.estado });
    }),
  );

  router.add(
    "POST",
    "/devices/me/heartbeat",
    authed(({ device }) => {
      state.recordHeartbeat(device);
      return ok({ recibidoEn: device.ultimoHeartbeat });
    }),
  );
}

function objectBody(value) {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new OperationError(400, "El cuerpo debe ser un objeto JSON");
  }
  return value;
}
