// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import {
  backendFetch,
  crearBackendFetch,
  esFalloAlLeerCuerpo,
  type BackendResponse,
} from "./backend-fetch";

interface Recibida {
  method: string | undefined;
  url: string | undefined;
  rawHeaders: string[];
  body: string;
}

type Manejador = (peticion: Recibida, res: ServerResponse) => void;

/** A loopback server that records each request (after its body arrived) and lets `manejar` answer. */
async function iniciarServidor(manejar: Manejador) {
  const recibidas: Recibida[] = [];
  let avisar: () => void = () => undefined;
  const llegada = new Promise<void>((resolve) => (avisar = resolve));
  const servidor: Server = createServer((req: IncomingMessage, res) => {
    const trozos: Buffer[] = [];
    req.on("data", (trozo: Buffer) => trozos.push(trozo));
    req.on("end", () => {
      const recibida: Recibida = {
        method: req.method,
        url: req.url,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(trozos).toString("utf8"),
      };
      recibidas.push(recibida);
      avisar();
      manejar(recibida, res);
    });
  });
  await new Promise<void>((resolve) => servidor.listen(0, "127.0.0.1", resolve));
  const { port } = servidor.address() as AddressInfo;
  servidores.push(servidor);
  return { origen: `http://127.0.0.1:${port}`, recibidas, llegada, servidor };
}

const servidores: Server[] = [];

afterEach(async () => {
  for (const servidor of servidores.splice(0)) {
    servidor.closeAllConnections();
    await new Promise((resolve) => servidor.close(resolve));
  }
  vi.unstubAllGlobals();
});

/** Headers that the platform's fetch adds on its own, not the transport. */
const DE_LA_PLATAFORMA = new Set([
  "host",
  "connection",
  "accept",
  "accept-language",
  "sec-fetch-mode",
  "user-agent",
  "accept-encoding",
  "content-length",
]);

function cabecerasPropias(rawHeaders: string[]): [string, string][] {
  const pares: [string, string][] = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const nombre = rawHeaders[i] ?? "";
    if (!DE_LA_PLATAFORMA.has(nombre.toLowerCase())) pares.push([nombre, rawHeaders[i + 1] ?? ""]);
  }
  return pares;
}

function seguirEstado<T>(promesa: Promise<T>) {
  const estado = { resuelta: false };
  promesa.then(
    () => (estado.resuelta = true),
    () => (estado.resuelta = true),
  );
  return estado;
}

describe("a complete exchange", () => {
  it("sends exactly the method, path, headers and body given, and returns status and JSON", async () => {
    const { origen, recibidas } = await iniciarServidor((_, res) => {
      res.writeHead(201, { "Content-Type": "application/json" });
      res.end('{"data":{"ñ":"sí"}}');
    });
    const scheduler = new FakeScheduler();
    const transporte = crearBackendFetch({ origen, scheduler });

    const respuesta = await transporte("/devices/me/commands/a%2Fb/ack?x=1", {
      method: "POST",
      headers: [
        ["Content-Type", "application/json"],
        ["Authorization", "Bearer tok-1"],
      ],
      body: '{"exito":false,"error":"señal"}',
    });

    expect(respuesta.status).toBe(201);
    await expect(respuesta.json()).resolves.toStrictEqual({ data: { ñ: "sí" } });
    expect(recibidas).toHaveLength(1);
    expect(recibidas[0]).toMatchObject({
      method: "POST",
      url: "/devices/me/commands/a%2Fb/ack?x=1",
      body: '{"exito":false,"error":"señal"}',
    });
    expect(cabecerasPropias(recibidas[0]?.rawHeaders ?? [])).toStrictEqual([
      ["Content-Type", "application/json"],
      ["Authorization", "Bearer tok-1"],
    ]);
    // The answer was read to its end: the time limit is gone.
    expect(scheduler.pendientes).toBe(0);
  });

  it("sends a request without a body and without headers as such", async () => {
    const { origen, recibidas } = await iniciarServidor((_, res) => res.end("null"));
    const transporte = crearBackendFetch({ origen, scheduler: new FakeScheduler() });

    const respuesta = await transporte("/registro/estado?codigo=A%20B", {
      method: "GET",
      headers: [],
    });

    await expect(respuesta.json()).resolves.toBeNull();
    expect(recibidas[0]).toMatchObject({ method: "GET", url: "/registro/estado?codigo=A%20B" });
    expect(recibidas[0]?.body).toBe("");
    expect(cabecerasPropias(recibidas[0]?.rawHeaders ?? [])).toStrictEqual([]);
  });

  it.each([
    [204, ""],
    [200, "<html></html>"],
  ])(
    "a %i answer with body %j fails to read as a bad body, not a transport failure",
    async (status, cuerpo) => {
      const { origen } = await iniciarServidor((_, res) => {
        res.writeHead(status);
        res.end(cuerpo);
      });
      const scheduler = new FakeScheduler();
      const respuesta = await crearBackendFetch({ origen, scheduler })("/x", {
        method: "GET",
        headers: [],
      });

      expect(respuesta.status).toBe(status);
      const fallo: unknown = await respuesta.json().catch((e: unknown) => e);
      expect(fallo).toBeInstanceOf(SyntaxError);
      expect(esFalloAlLeerCuerpo(fallo)).toBe(false);
      expect(scheduler.pendientes).toBe(0);
    },
  );

  it("the page's transport goes to the build's backend origin", async () => {
    const fetchFalso = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", fetchFalso);
    await backendFetch("/devices/me/content", { method: "GET", headers: [] });
    expect(fetchFalso).toHaveBeenCalledWith(
      "http://127.0.0.1:4000/devices/me/content",
      expect.objectContaining({ method: "GET" }),
    );
  });
});

describe("transport failures", () => {
  it("a refused connection rejects, and leaves no time limit behind", async () => {
    const { origen, servidor } = await iniciarServidor(() => undefined);
    await new Promise((resolve) => servidor.close(resolve));
    const scheduler = new FakeScheduler();

    await expect(
      crearBackendFetch({ origen, scheduler })("/x", { method: "GET", headers: [] }),
    ).rejects.toBeInstanceOf(Error);
    expect(scheduler.pendientes).toBe(0);
  });

  it("a server that never answers fails the request when the 30 s limit runs out", async () => {
    const { origen, llegada } = await iniciarServidor(() => undefined);
    const scheduler = new FakeScheduler();
    const pendiente = crearBackendFetch({ origen, scheduler })("/x", {
      method: "GET",
      headers: [],
    });
    const estado = seguirEstado(pendiente);
    await llegada;

    await scheduler.avanzar(29_999);
    expect(estado.resuelta).toBe(false);
    await scheduler.avanzar(1);
    await expect(pendiente).rejects.toMatchObject({ name: "TimeoutError" });
  });

  it("a server that sends the headers and then stalls the body fails the body's reading", async () => {
    const { origen } = await iniciarServidor((_, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.write('{"data":');
    });
    const scheduler = new FakeScheduler();
    const respuesta: BackendResponse = await crearBackendFetch({
      origen,
      scheduler,
      limiteMs: 500,
    })("/x", { method: "GET", headers: [] });
    const cuerpo = respuesta.json();
    const estado = seguirEstado(cuerpo);

    await scheduler.avanzar(499);
    expect(estado.resuelta).toBe(false);
    await scheduler.avanzar(1);
    const fallo: unknown = await cuerpo.catch((e: unknown) => e);
    expect(esFalloAlLeerCuerpo(fallo)).toBe(true);
    expect(fallo).toMatchObject({ causa: { name: "TimeoutError" } });
  });

  it.each([
    ["never answers", (_: Recibida, __: ServerResponse) => undefined],
    [
      "stalls the body",
      (_: Recibida, res: ServerResponse) => {
        res.writeHead(200);
        res.write("[");
      },
    ],
  ])("with the engine's timers, a server that %s is 'red' to the client", async (_, manejar) => {
    const { origen } = await iniciarServidor(manejar);
    const cliente = new BackendClient(crearBackendFetch({ origen, limiteMs: 100 }));

    await expect(cliente.fetchPendingCommands("tok")).rejects.toMatchObject({
      tipo: "red",
      mensaje: "Error de red al contactar el backend.",
      causa: { name: "TimeoutError" },
    });
  });
});
