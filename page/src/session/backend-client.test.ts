import { describe, expect, it, test } from "vitest";
import { BackendClient, type PlaybackEvent } from "./backend-client";
import type { BackendFetch, BackendRequest, BackendResponse } from "./backend-fetch";

interface Request {
  path: string;
  init: BackendRequest;
  answer(response: BackendResponse): void;
  fail(causa: unknown): void;
}

/** Records every request and leaves it pending until the test answers it. */
class FakeTransport {
  readonly requests: Request[] = [];

  readonly fetch: BackendFetch = (path, init) =>
    new Promise((resolve, reject) => {
      this.requests.push({ path, init, answer: resolve, fail: reject });
    });

  get last(): Request {
    const request = this.requests.at(-1);
    if (!request) throw new Error("no request was made");
    return request;
  }
}

interface FakeResponse extends BackendResponse {
  reads: number;
}

/** An answer whose body is the given text, counting how often it is read. */
function response(status: number, body: string): FakeResponse {
  const r: FakeResponse = {
    status,
    reads: 0,
    json: async () => {
      r.reads += 1;
      return JSON.parse(body) as unknown;
    },
  };
  return r;
}

/** A transport that answers every request at once with the same status and body. */
function answeringTransport(status: number, body: string) {
  const requests: { path: string; init: BackendRequest }[] = [];
  const responses: FakeResponse[] = [];
  const fetch: BackendFetch = async (path, init) => {
    requests.push({ path, init });
    const r = response(status, body);
    responses.push(r);
    return r;
  };
  return { fetch, requests, responses };
}

const event: PlaybackEvent = {
  mulUuid: "m-1",
  inicio: "2026-01-01T10:00:00.000Z",
  fin: "2026-01-01T10:00:12.000Z",
  duracionSeg: 12,
};

type Call = (client: BackendClient) => Promise<unknown>;

const operations: [string, Call][] = [
  ["requestPairing", (c) => c.requestPairing()],
  ["pollPairingStatus", (c) => c.pollPairingStatus("ABC123")],
  ["fetchAssignedContent", (c) => c.fetchAssignedContent("tok")],
  ["reportPlayback", (c) => c.reportPlayback("tok", [event])],
  ["reportSync", (c) => c.reportSync("tok", 5, true)],
  ["fetchPendingCommands", (c) => c.fetchPendingCommands("tok")],
  ["acknowledgeCommand", (c) => c.acknowledgeCommand("tok", "c-1", true)],
  ["sendHeartbeat", (c) => c.sendHeartbeat("tok")],
];

describe("requests", () => {
  const json = ["Content-Type", "application/json"];
  const bearer = ["Authorization", "Bearer tok-1"];

  test.each<[string, Call, string, BackendRequest]>([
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
  ])("%s sends exactly its method, path, headers and body", async (_, call, path, init) => {
    const transport = answeringTransport(200, "[]");
    await call(new BackendClient(transport.fetch)).catch(() => undefined);
    expect(transport.requests).toStrictEqual([{ path, init }]);
  });
});

describe("results", () => {
  test.each<[string, Call, string, unknown]>([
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
    ["reportPlayback", (c) => c.reportPlayback("tok", [event]), '{"ok":true}', 200],
    ["sendHeartbeat", (c) => c.sendHeartbeat("tok"), "{}", undefined],
    ["acknowledgeCommand", (c) => c.acknowledgeCommand("tok", "c-1", true), "{}", undefined],
  ])("%s", async (_, call, body, expected) => {
    const transport = answeringTransport(200, body);
    await expect(call(new BackendClient(transport.fetch))).resolves.toStrictEqual(expected);
  });

  test.each([201, 400, 422])(
    "reportPlayback resolves to the answer's status %i, so a refused batch can be told apart",
    async (status) => {
      const transport = answeringTransport(status, '{"error":"eventos inválidos"}');
      await expect(new BackendClient(transport.fetch).reportPlayback("tok", [event])).resolves.toBe(
        status,
      );
    },
  );

  test.each([
    ["a text the date parser refuses", '"pronto"'],
    ["null", "null"],
    ["absent", undefined],
  ])("requestPairing keeps an unreadable expiry (%s) as an invalid Date", async (_, value) => {
    const body =
      value === undefined ? '{"cdrCodigo":"K7"}' : `{"cdrCodigo":"K7","cdrExpiraEn":${value}}`;
    const transport = answeringTransport(200, body);
    const codigo = await new BackendClient(transport.fetch).requestPairing();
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
  ])("%s is an unreadable answer", async (_, call, body, status) => {
    const transport = answeringTransport(status, body);
    await expect(call(new BackendClient(transport.fetch))).rejects.toStrictEqual({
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
  ])("%s", async (_, body, expected) => {
    const transport = answeringTransport(200, body);
    const client = new BackendClient(transport.fetch);
    await expect(client.fetchAssignedContent("tok")).resolves.toStrictEqual(expected);
  });

  test.each([404, 409, 400, 201])("a %i answer with a JSON body is returned", async (status) => {
    const transport = answeringTransport(status, '{"data":{"mensaje":"x"}}');
    const client = new BackendClient(transport.fetch);
    await expect(client.fetchAssignedContent("tok")).resolves.toStrictEqual({ mensaje: "x" });
  });

  it("a 404 pairing status reads as not linked yet", async () => {
    const transport = answeringTransport(404, '{"message":"Not Found"}');
    await expect(new BackendClient(transport.fetch).pollPairingStatus("K7")).resolves.toBeNull();
  });
});

describe("failures", () => {
  test.each(operations)("%s: a failing transport is 'red' with the failure", async (_, call) => {
    const causa = new TypeError("Failed to fetch");
    const client = new BackendClient(() => Promise.reject(causa));
    const error: unknown = await call(client).catch((e: unknown) => e);
    expect(error).toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
    expect((error as { causa: unknown }).causa).toBe(causa);
  });

  it("a transport that throws before returning a promise is also 'red'", async () => {
    const causa = new Error("sync");
    const client = new BackendClient(() => {
      throw causa;
    });
    await expect(client.sendHeartbeat("tok")).rejects.toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
  });

  it("a body lost on the way is 'red' with the transport's own failure", async () => {
    const causa = new DOMException("limit", "TimeoutError");
    const client = new BackendClient(async () => ({
      status: 200,
      json: () => Promise.reject({ bodyReadFailure: true, causa }),
    }));
    await expect(client.fetchAssignedContent("tok")).rejects.toStrictEqual({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa,
    });
  });

  describe.each(operations)("%s", (_, call) => {
    test.each([
      [401, '{"data":{}}', { tipo: "autenticacion", mensaje: "Autenticación inválida." }],
      [403, "no json", { tipo: "autenticacion", mensaje: "Autenticación inválida." }],
      [500, '{"data":{}}', { tipo: "servidor", mensaje: "Error de servidor.", status: 500 }],
      [503, "", { tipo: "servidor", mensaje: "Error de servidor.", status: 503 }],
    ])("status %i fails without reading the body", async (status, body, expected) => {
      const transport = answeringTransport(status, body);
      await expect(call(new BackendClient(transport.fetch))).rejects.toStrictEqual(expected);
      expect(transport.responses[0]?.reads).toBe(0);
    });

    test.each([
      [204, ""],
      [200, ""],
      [200, "<html>"],
      [404, "Not Found"],
    ])("status %i with body %j is an unreadable answer", async (status, body) => {
      const transport = answeringTransport(status, body);
      await expect(call(new BackendClient(transport.fetch))).rejects.toStrictEqual({
        tipo: "servidor",
        mensaje: "Respuesta del servidor con un cuerpo inválido.",
        status,
      });
    });
  });
});

describe("assigned-content generation guard", () => {
  async function twoCalls() {
    const transport = new FakeTransport();
    const client = new BackendClient(transport.fetch);
    const a = client.fetchAssignedContent("tok");
    const b = client.fetchAssignedContent("tok");
    await Promise.resolve();
    const [requestA, requestB] = transport.requests;
    if (!requestA || !requestB) throw new Error("both calls should have reached the transport");
    return { a, b, requestA, requestB };
  }

  it("A answered after the later B returns B's answer", async () => {
    const { a, b, requestA, requestB } = await twoCalls();
    requestB.answer(response(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
    requestA.answer(response(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "B" });
  });

  it("A answered first: each call returns its own answer", async () => {
    const { a, b, requestA, requestB } = await twoCalls();
    requestA.answer(response(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "A" });
    requestB.answer(response(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
  });

  it("B fails and A then succeeds: A's answer is accepted", async () => {
    const { a, b, requestA, requestB } = await twoCalls();
    requestB.answer(response(500, ""));
    await expect(b).rejects.toMatchObject({ tipo: "servidor", status: 500 });
    requestA.answer(response(200, '{"version":"A"}'));
    await expect(a).resolves.toStrictEqual({ version: "A" });
  });

  it("a failure of the earlier call does not disturb the later one", async () => {
    const { a, b, requestA, requestB } = await twoCalls();
    requestA.fail(new TypeError("offline"));
    await expect(a).rejects.toMatchObject({ tipo: "red" });
    requestB.answer(response(200, '{"version":"B"}'));
    await expect(b).resolves.toStrictEqual({ version: "B" });
  });

  it("an answer that is not accepted still fails on its own status", async () => {
    const { a, b, requestA, requestB } = await twoCalls();
    requestB.answer(response(200, '{"version":"B"}'));
    await b;
    requestA.answer(response(401, ""));
    await expect(a).rejects.toStrictEqual({
      tipo: "autenticacion",
      mensaje: "Autenticación inválida.",
    });
  });
});
