// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { arrancarDevBackend, type DevBackend } from "../testing/dev-backend";
import { iniciarRealtime, type OpcionesRealtime, type RealtimeChannel } from "./realtime-channel";

const TOKEN = "tok-gateway";
const EN_PANTALLA = { orden: 1, total: 2, posicionMs: 250, item: null };
// The longest first reconnection delay is 1500 ms.
const MAS_QUE_UN_REINTENTO_MS = 1800;

let backends: DevBackend[] = [];
let canales: RealtimeChannel[] = [];

afterEach(async () => {
  for (const canal of canales) canal.desconectar();
  await Promise.all(backends.map((backend) => backend.stop()));
  backends = [];
  canales = [];
});

async function backend(port?: number): Promise<DevBackend> {
  const arrancado = await arrancarDevBackend(port);
  backends.push(arrancado);
  return arrancado;
}

function abrir(origen: string, token = TOKEN) {
  const efectos: unknown[][] = [];
  const enPantalla: { payload: unknown } = { payload: EN_PANTALLA };
  const opciones: OpcionesRealtime = {
    origen,
    forzarChequeo: () => void efectos.push(["forzarChequeo"]),
    procesarComando: (comando, token) => void efectos.push(["procesarComando", comando, token]),
    notificarError: (error) => void efectos.push(["notificarError", error]),
    payloadActual: () => enPantalla.payload,
    consola: {
      log: (...argumentos: unknown[]) => void efectos.push(["log", ...argumentos]),
      warn: (...argumentos: unknown[]) => void efectos.push(["warn", ...argumentos]),
    },
  };
  const canal = iniciarRealtime(token, opciones);
  canales.push(canal);
  return { canal, efectos, enPantalla };
}

/** Engine.IO handshakes: the requests that open a new connection. */
function aperturas(servidor: DevBackend) {
  return servidor.log({ path: "/socket.io/" }).filter((entrada) => !entrada.query?.sid);
}

const pausa = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("RealtimeChannel against the dev backend's gateway", () => {
  it("connects by polling then WebSocket, carries the events both ways and closes on unlinking", async () => {
    const servidor = await backend();
    const dispositivo = servidor.createDevice({ dspToken: TOKEN });
    const { canal, efectos } = abrir(servidor.url);
    canal.emitirPlayback({ orden: 99, total: 99, posicionMs: 0, item: null });

    // The token of the handshake picked the device; the connect handler sent what plays.
    const conectado = await servidor.waitForLog({ server: "realtime", event: "connect" });
    expect(conectado.dspUuid).toBe(dispositivo.dspUuid);
    await servidor.waitForLog({ server: "realtime", event: "playback" });
    // Connecting also asked for a content check, for changes pushed while it was down.
    expect(efectos).toEqual([["forzarChequeo"]]);
    efectos.length = 0;
    await vi.waitFor(() =>
      expect(servidor.log({ path: "/socket.io/" }).map((e) => e.query?.transport)).toContain(
        "websocket",
      ),
    );
    expect(aperturas(servidor).map((entrada) => entrada.query?.transport)).toEqual(["polling"]);

    servidor.pushSync(dispositivo.dspUuid);
    const comando = servidor.queueCommand(dispositivo.dspUuid, "mensaje", { texto: "Hola" });
    const ahora = { orden: 2, total: 2, posicionMs: 0, item: null };
    canal.emitirPlayback(ahora);
    await vi.waitFor(() => expect(efectos).toHaveLength(2));
    expect(efectos).toEqual([
      ["forzarChequeo"],
      [
        "procesarComando",
        { cmdUuid: comando.cmdUuid, cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } },
        TOKEN,
      ],
    ]);
    await vi.waitFor(() =>
      expect(servidor.device(dispositivo.dspUuid).reproduciendo).toEqual(ahora),
    );
    expect(
      servidor.log({ server: "realtime", event: "playback" }).map((e) => JSON.parse(e.body)),
    ).toEqual([EN_PANTALLA, ahora]);

    efectos.length = 0;
    servidor.revoke(dispositivo.dspUuid);
    await vi.waitFor(() => expect(efectos).toHaveLength(4));
    expect(efectos).toEqual([
      ["log", "[realtime] dispositivo desvinculado desde el panel"],
      ["notificarError", { tipo: "autenticacion" }],
      ["warn", "[realtime] dspToken rechazado por el gateway"],
      ["notificarError", { tipo: "autenticacion" }],
    ]);
    await pausa(MAS_QUE_UN_REINTENTO_MS);
    expect(aperturas(servidor)).toHaveLength(1);
    expect(efectos).toHaveLength(4);
  });

  it("stays closed after the gateway refuses the token, and only logs it", async () => {
    const servidor = await backend();
    const { canal, efectos } = abrir(servidor.url, "desconocido");

    await vi.waitFor(() => expect(efectos).toHaveLength(1));
    await pausa(MAS_QUE_UN_REINTENTO_MS);
    canal.emitirPlayback(EN_PANTALLA);
    expect(efectos).toEqual([
      ["warn", "[realtime] connect_error", "Token de dispositivo inválido o revocado"],
    ]);
    expect(aperturas(servidor)).toHaveLength(1);
    expect(servidor.log({ server: "realtime", event: "connect_error" })).toHaveLength(1);
    expect(servidor.log({ server: "realtime", event: "playback" })).toEqual([]);
  });

  it("reconnects by itself after losing the gateway, with the same token, and resends what plays", async () => {
    const primero = await backend();
    primero.createDevice({ dspToken: TOKEN });
    const { canal, efectos, enPantalla } = abrir(primero.url);
    await primero.waitForLog({ server: "realtime", event: "playback" });
    expect(efectos).toEqual([["forzarChequeo"]]);
    efectos.length = 0;

    await primero.stop();
    // Failed attempts are logged and retried.
    await vi.waitFor(() => expect(efectos[0]?.[1]).toBe("[realtime] connect_error"), {
      timeout: 5000,
    });
    const segundo = await backend(primero.port);
    const dispositivo = segundo.createDevice({ dspToken: TOKEN });
    enPantalla.payload = { orden: 2, total: 2, posicionMs: 4100, item: null };

    const reenviado = await segundo.waitForLog(
      { server: "realtime", event: "playback" },
      { timeoutMs: 10_000 },
    );
    expect(reenviado.dspUuid).toBe(dispositivo.dspUuid);
    expect(JSON.parse(reenviado.body)).toEqual(enPantalla.payload);

    canal.desconectar();
    const salida = await segundo.waitForLog({ server: "realtime", event: "disconnect" });
    expect(JSON.parse(salida.body)).toEqual({ reason: "client namespace disconnect" });
    // Only the failed attempts were written, and each connect asked for a content check;
    // nothing unpaired the device.
    expect(new Set(efectos.map(([tipo, texto]) => `${String(tipo)} ${String(texto)}`))).toEqual(
      new Set(["warn [realtime] connect_error", "forzarChequeo undefined"]),
    );
  }, 20_000);
});
