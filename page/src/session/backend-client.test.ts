import { describe, expect, it, test } from "vitest";
import { BackendClient, type PlaybackEvent } from "./backend-client";
import type { BackendFetch, BackendRequest, BackendResponse } from "./backend-fetch";

interface Peticion {
  path: string;
  init: BackendRequest;
  responder(respuesta: BackendResponse): void;
  fallar(causa: unknown): void;
}

/** Records every request and leaves it pending until the test answers it. */
class TransporteFalso {
  readonly peticiones: Peticion[] = [];

  readonly fetch: BackendFetch = (path, init) =>
    new Promise((resolve, reject) => {
      this.peticiones.push({ path, init, responder: resolve, fallar: reject });
    });

  get ultima(): Peticion {
    const peticion = this.peticiones.at(-1);
    if (!peticion) throw new Error("no request was made");
    return peticion;
  }
}

interface RespuestaFalsa extends BackendResponse {
  lecturas: number;
}

/** An answer whose body is the given text, counting how often it is read. */
function respuesta(status: number, texto: string): RespuestaFalsa {
  const r: RespuestaFalsa = {
    status,
    lecturas: 0,
    json: async () => {
      r.lecturas += 1;
      return JSON.parse(texto) as unknown;
    },
  };
  return r;
}

/** A transport that answers every request at once with the same status and body. */
function transporteQueResponde(status: number, texto: string) {
  const peticiones: { path: string; init: BackendRequest }[] = [];
  const respuestas: RespuestaFalsa[] = [];
  const fetch: BackendFetch = async (path, init) => {
    peticiones.push({ path, init });
    const r = respuesta(status, texto);
    respuestas.push(r);
    return r;
  };
  return { fetch, peticiones, respuestas };
}

const evento: PlaybackEvent = {
  mulUuid: "m-1",
  inicio: "2026-01-01T10:00:00.000Z",
  fin: "2026-01-01T10:00:12.000Z",
  duracionSeg: 12,
};

type Llamada = (cliente: BackendClient) => Promise<unknown>;

const operaciones: [string, Llamada][] = [
  ["requestPairing", (c) => c.requestPairing()],
  ["pollPairingStatus", (c) => c.pollPairingStatus("ABC123")],
  ["fetchAssignedContent", (c) => c.fetchAssignedContent("tok")],
  ["reportPlayback", (c) => c.reportPlayback("tok", [evento])],
  ["reportSync", (c) => c.reportSync("tok", 5, true)],
  ["fetchPendingCommands", (c) => c.fetchPendingCommands("tok")],
  ["acknowledgeCommand", (c) => c.acknowledgeCommand("tok", "c-1", true)],
  ["sendHeartbeat", (c) => c.sendHeartbeat("tok")],
];

describe("requests", () => {
  const json = ["Content-Type", "application/json"];
  const bearer = ["Authorization", "Bearer tok-1"];

  test.each<[string, Llamada, string, BackendRequest]>([
    [
      "requestPairing",
      (c) => c.requestPairing(),
      "/registro/codigo",
      { method: "POST", headers: [] },
    ],
    [
      "pollPairingStatus",
      (c) => c.pollPairingStatus("A1/b?c&d e"),
      "/registro/estado?codigo=A1%2Fb%3Fc%26d%20e",
      { method: "GET", headers: [] },
    ],
    [
      "fetchAssignedContent",
      (c) => c.fetchAssignedContent("tok-1"),
      "/devices/me/content",
      { method: "GET", headers: [["Authorization", "Bearer tok-1"]] },
    ],
    [
      "reportPlayback",
      // Members given out of order, with an extra one, still go out in the fixed order only.
      (c) =>
        c.reportPlayback("tok-1", [
          { duracionSeg: 12, fin: "F", extra: 1, inicio: "I", mulUuid: "m-1" } as PlaybackEvent,
          { mulUuid: "m-2", inicio: "I", fin: "F", duracionSeg: 12 },
        ]),
      "/devices/me/reproducciones",
      {
        method: "POST",
        headers: [json, bearer] as [string, string][],
        body:
          '{"eventos":[{"mulUuid":"m-1","inicio":"I","fin":"F","duracionSeg":12},' +
          '{"mulUuid":"m-2","inicio":"I","fin":"F","duracionSeg":12}]}',
      },
    ],
    [
      "reportSync",
      (c) => c.reportSync("tok-1", "v-7", true),
      "/devices/me/sync",
      {
        method: "POST",
        headers: [json, bearer] as [string, string][],
        body: '{"version":"v-7","sincronizado":true}',
      },
    ],
    [
      "reportSync with a numeric version",
      (c) => c.reportSync("tok-1", 5, false),
      "/devices/me/sync",
      {
        method: "POST",
        headers: [json, bearer] as [string, string][],
        body: '{"version":5,"sincronizado":false}',
      },
    ],
    [
      "reportSync without a version",
      (c) => c.reportSync("tok-1", undefined, true),
      "/devices/me/sync",
      {
        method: "POST",
        headers: [json, bearer] as [string, string][],
        body: '{"version":null,"sincronizado":true}',
      },
    ],
    [
      "fetchPendingCommands",
      (c) => c.fetchPendingCommands("tok-1"),
      "/devices/me/commands",
      { method: "GET", headers: [["Authorization", "Bearer tok-1"]] },
    ],
    [
      "acknowledgeCommand without an error text",
      (c) => c.acknowledgeCommand("tok-1", "c/1?x&y z", true),
      "/devices/me/commands/c%2F1%3Fx%26y%20z/ack",
      { method: "POST", headers: [json, bearer] as [string, string][], body: '{"exito":true}' },
    ],
    [
      "acknowledgeCommand with an error text",
      (c) => c.acknowledgeCommand("tok-1", "c-2", false, "Tipo de comando desconocido: x"),
      "/devices/me/commands/c-2/ack",
      {
        method: "POST",
        headers: [json, bearer] as [string, string][],
        body: '{"exito":false,"error":"Tipo de comando desconocido: x"}',
      },
    ],
    [
      "sendHeartbeat",
      (c) => c.sendHeartbeat("tok-1"),
      "/devices/me/heartbeat",
      { method: "POST", headers: [json, bearer] as [string, string][], body: "{}" },
    ],
  ])("%s sends exactly its method, path, headers and body", async (_, llamar, path, init) => {
    const transporte = transporteQueResponde(200, "[]");
    await llamar(new BackendClient(transporte.fetch)).catch(() => undefined);
    expect(transporte.peticiones).toStrictEqual([{ path, init }]);
  });
});

describe("results", () => {
  test.each<[string, Llamada, string, unknown]>([
    [
      "requestPairing, ISO expiry",
      (c) => c.requestPairing(),
      '{"data":{"cdrCodigo":"K7P2QX","cdrExpiraEn":"2026-01-01T10:15:00.000Z"}}',
      { codigo: "K7P2QX", expiraEn: new Date(Date.UTC(2026, 0, 1, 10, 15)) },
    ],
    [
      "requestPairing, expiry in epoch milliseconds",
      (c) => c.requestPairing(),
      '{"cdrCodigo":"K7P2QX","cdrExpiraEn":1767262500000}',
      { codigo: "K7P2QX", expiraEn: new Date(1767262500000) },
    ],
    [
      "pollPairingStatus, linked",
      (c) => c.pollPairingStatus("K7"),
      '{"data":{"vinculado":true,"dspToken":"tok-9"}}',
      { dspToken: "tok-9" },
    ],
    [
      "pollPairingStatus, not linked",
      (c) => c.pollPairingStatus("K7"),
      '{"vinculado":false,"dspToken":"tok-9"}',
      null,
    ],
    [
      "pollPairingStatus, linked with an empty token",
      (c) => c.pollPairingStatus("K7"),
      '{"vinculado":true,"dspToken":""}',
      null,
    ],
    [
      "pollPairingStatus, linked without a token",
      (c) => c.pollPairingStatus("K7"),
      '{"vinculado":true}',
      null,
    ],
    [
      "pollPairingStatus, linked with a token that is not text",
      (c) => c.pollPairingStatus("K7"),
      '{"vinculado":true,"dspToken":42}',
      null,
    ],
    ["pollPairingStatus, answer null", (c) => c.pollPairingStatus("K7"), "null", null],
    [
      "fetchPendingCommands",
      (c) => c.fetchPendingCommands("tok"),
      '{"data":[{"cmdUuid":"c-1","cmdTipo":"sync"}]}',
      [{ cmdUuid: "c-1", cmdTipo: "sync" }],
    ],
    ["fetchPendingCommands, answer null", (c) => c.fetchPendingCommands("tok"), "null", []],
    ["reportSync", (c) => c.reportSync("tok", 1, true), '{"data":{"ok":1}}', { ok: 1 }],
    ["reportPlayback", (c) => c.reportPlayback("tok", [evento]), '{"ok":true}', undefined],
    ["sendHeartbeat", (c) => c.sendHeartbeat("tok"), "{}", undefined],
    ["acknowledgeCommand", (c) => c.acknowledgeCommand("tok", "c-1", true), "{}", undefined],
  ])("%s", async (_, llamar, cuerpo, esperado) => {
    const transporte = transporteQueResponde(200, cuerpo);
    await expect(llamar(new BackendClient(transporte.fetch))).resolves.toStrictEqual(esperado);
  });

  test.each([
    ["a text the date parser refuses", '"pronto"'],
    ["null", "null"],
    ["absent", undefined],
  ])("requestPairing keeps an unreadable expiry (%s) as an invalid Date", async (_, valor) => {
    const cuerpo =
      valor === undefined ? '{"cdrCodigo":"K7"}' : `{"cdrCodigo":"K7","cdrExpiraEn":${valor}}`;
    const transporte = transporteQueResponde(200, cuerpo);
    const codigo = await new BackendClient(transporte.fetch).requestPairing();
    expect(codigo.codigo).toBe("K7");
    expect(codigo.expiraEn).toBeInstanceOf(Date);
    expect(Number.isNaN(codigo.expiraEn.getTime())).toBe(true);
  });

  test.each([
    ["requestPairing without a code", (c: BackendClient) => c.requestPairing(), '{"x":1}', 200],
    [
      "requestPairing with a code that is not text",
      (c: BackendClient) => c.requestPairing(),
      '{"cdrCodigo":123}',
      200,
    ],
    [
      "fetchPendingCommands with an answer that is not a list",
      (c: BackendClient) => c.fetchPendingCommands("tok"),
      '{"data":null}',
      200,
    ],
    [
      "fetchPendingCommands with a 404 record",
      (c: BackendClient) => c.fetchPendingCommands("tok"),
      '{"error":"no"}',
      404,
    ],
  ])("%s is an unreadable answer", async (_, llamar, cuerpo, status) => {
    const transporte = transporteQueResponde(status, cuerpo);
    await expect(llamar(new BackendClient(transporte.fetch))).rejects.toStrictEqual({
      tipo: "servidor",
      mensaje: "Respuesta del servidor con un cuerpo inválido.",
      status,
    });
  });
});

describe("data envelope", () => {
  test.each([
    ["data null: the whole body", '{"data":null,"version":3}', { data: null, version: 3 }],
    ["data object: the inner object only", '{"data":{"version":3},"otro":1}', { version: 3 }],
    ["data list: the list", '{"data":[1,2]}', [1, 2]],
    ["data false: the value", '{"data":false}', false],
    ["no data member: the whole body", '{"version":3}', { version: 3 }],
    ["JSON literal null: null", "null", null],
    ["a list: the list", "[1]", [1]],
  ])("%s", async (_, cuerpo, esperado) => {
    const transporte = transporteQueResponde(200, cuerpo);
    const cliente = new BackendClient(transporte.fetch);
    await expect(cliente.fetchAssignedContent("tok")).resolves.toStrictEqual(esperado);
  });

  test.each([404, 409, 400, 201])("a %i answer with a JSON body is returned", async (status) => {
    const transporte = transporteQueResponde(status, '{"data":{"mensaje":"x"}}');
    const cliente = new BackendClient(transporte.fetch);
    await expect(cliente.fetchAssignedContent("tok")).resolves.toStrictEqual({ mensaje: "x" });
  });

  it("a 404 pairing status reads as not linked yet", async () => {
    const transporte = transporteQueResponde(404, '{"message":"Not Found"}');
    await expect(new BackendClient(transporte.fetch).pollPairingStatus("K7")).resolves.toBeNull();
  });
});

describe("failures", () => {
  test.each(operaciones)("%s: a failing transport is 'red' with the failure", async (_, llamar) => {
    const causa = new TypeError("Failed to fetch");
    const cliente = new BackendClient(() => Promise.reject(causa));
    const error: unknown = await llamar(cliente).catch((e: unknown) => e);
    expect(error).toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
    expect((error as { causa: unknown }).causa).toBe(causa);
  });

  it("a transport that throws before returning a promise is also 'red'", async () => {
    const causa = new Error("sync");
    const cliente = new BackendClient(() => {
      throw causa;
    });
    await expect(cliente.sendHeartbeat("tok")).rejects.toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
  });

  it("a body lost on the way is 'red' with the transport's own failure", async () => {
    const causa = new DOMException("limit", "TimeoutError");
    const cliente = new BackendClient(async () => ({
      status: 200,
      json: () => Promise.reject({ falloAlLeerCuerpo: true, causa }),
    }));
    await expect(cliente.fetchAssignedContent("tok")).rejects.toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
  });

  describe.each(operaciones)("%s", (_, llamar) => {
    test.each([
      [401, '{"data":{}}', { tipo: "autenticacion", mensaje: "Autenticación inválida." }],
      [403, "no json", { tipo: "autenticacion", mensaje: "Autenticación inválida." }],
      [500, '{"data":{}}', { tipo: "servidor", mensaje: "Error de servidor.", status: 500 }],
      [503, "", { tipo: "servidor", mensaje: "Error de servidor.", status: 503 }],
    ])("status %i fails without reading the body", async (status, cuerpo, esperado) => {
      const transporte = transporteQueResponde(status, cuerpo);
      await expect(llamar(new BackendClient(transporte.fetch))).rejects.toStrictEqual(esperado);
      expect(transporte.respuestas[0]?.lecturas).toBe(0);
    });

    test.each([
      [204, ""],
      [200, ""],
      [200, "<html>"],
      [404, "Not Found"],
    ])("status %i with body %j is an unreadable answer", async (status, cuerpo) => {
      const transporte = transporteQueResponde(status, cuerpo);
      await expect(llamar(new BackendClient(transporte.fetch))).rejects.toStrictEqual({
        tipo: "servidor",
        mensaje: "Respuesta del servidor con un cuerpo inválido.",
        status,
      });
    });
  });
});

describe("assigned-content generation guard", () => {
  async function dosLlamadas() {
    const transporte = new TransporteFalso();
    const cliente = new BackendClient(transporte.fetch);
    const a = cliente.fetchAssignedContent("tok");
    const b = cliente.fetchAssignedContent("tok");
    await Promise.resolve();
    const [peticionA, peticionB] = transporte.peticiones;
    if (!peticionA || !peticionB) throw new Error("both calls should have reached the transport");
    return { a, b, peticionA, peticionB };
  }

  it("A answered after the later B returns B's answer", async () => {
    const { a, b, peticionA, peticionB } = await dosLlamadas();
    peticionB.responder(respuesta(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
    peticionA.responder(respuesta(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "B" });
  });

  it("A answered first: each call returns its own answer", async () => {
    const { a, b, peticionA, peticionB } = await dosLlamadas();
    peticionA.responder(respuesta(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "A" });
    peticionB.responder(respuesta(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
  });

  it("B fails and A then succeeds: A's answer is accepted", async () => {
    const { a, b, peticionA, peticionB } = await dosLlamadas();
    peticionB.responder(respuesta(500, ""));
    await expect(b).rejects.toMatchObject({ tipo: "servidor", status: 500 });
    peticionA.responder(respuesta(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "A" });
  });

  it("a failure of the earlier call does not disturb the later one", async () => {
    const { a, b, peticionA, peticionB } = await dosLlamadas();
    peticionA.fallar(new TypeError("offline"));
    await expect(a).rejects.toMatchObject({ tipo: "red" });
    peticionB.responder(respuesta(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
  });

  it("an answer that is not accepted still fails on its own status", async () => {
    const { a, b, peticionA, peticionB } = await dosLlamadas();
    peticionB.responder(respuesta(200, '{"version":"B"}'));
    await b;
    peticionA.responder(respuesta(401, ""));
    await expect(a).rejects.toStrictEqual({
      tipo: "autenticacion",
      mensaje: "Autenticación inválida.",
    });
  });
});
