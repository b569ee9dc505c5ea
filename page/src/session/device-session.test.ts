import { describe, expect, test, vi } from "vitest";

import type { PlayerState } from "../player/player-machine";
import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import type { BackendError } from "./backend-error";
import { SesionDelDispositivo, textoDeError, type OpcionesSesion } from "./device-session";
import { CLAVE_TOKEN, leerDspTokenGuardado } from "./stored-token";

const AUTENTICACION: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const RED: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

function montar(
  contenido: () => Promise<unknown>,
  guardado: Uint8Array<ArrayBuffer> | null = null,
) {
  const registro: string[] = [];
  const secretos = new Map<string, Uint8Array>();
  const consola = { error: vi.fn(), warn: vi.fn() };
  const notificados: unknown[] = [];
  const estados: PlayerState[] = [];
  const emitidos: unknown[] = [];
  const scheduler = new FakeScheduler();
  const opciones: OpcionesSesion = {
    backendClient: {
      fetchAssignedContent: () => {
        registro.push("fetchAssignedContent");
        return contenido();
      },
      reportSync: async () => undefined,
      reportPlayback: async () => undefined,
    },
    emparejamiento: { notificarError: (error) => notificados.push(error) },
    plataforma: {
      enterKiosk: async () => void registro.push("enterKiosk"),
      preventSleep: async (on) => void registro.push(`preventSleep(${on})`),
      saveToDisk: async () => undefined,
      removeUnusedMedia: async () => 0,
      loadFromDisk: async () => guardado,
      guardarSecreto: async (key, bytes) => {
        registro.push(`guardarSecreto(${key})`);
        secretos.set(key, new Uint8Array(await new Blob([bytes]).arrayBuffer()));
      },
      leerSecreto: async (key) => secretos.get(key) ?? null,
    },
    descargarArchivo: async () => {
      throw new Error("no downloads in these scenarios");
    },
    crearUrlLocal: () => "blob:nunca",
    pantallas: {
      mostrarPantallaReproductor: () => registro.push("pantalla-reproductor"),
      mostrarPantallaEmparejamiento: () => registro.push("pantalla-emparejamiento"),
      mostrarMensaje: (texto) => registro.push(`mensaje:${texto}`),
    },
    crearScheduler: () => scheduler,
    piezas: {
      iniciarHeartbeat: (token) => {
        registro.push(`heartbeat(${token})`);
        return {
          detener: () => registro.push("heartbeat detenido"),
          enviarAhora: () => registro.push("heartbeat ahora"),
        };
      },
      iniciarSondeoDeComandos: (token) => {
        registro.push(`comandos(${token})`);
        return () => registro.push("comandos detenidos");
      },
      abrirTiempoReal: (token) => {
        registro.push(`tiempo-real(${token})`);
        return {
          emitirPlayback: (p) => emitidos.push(p),
          cerrar: () => registro.push("tiempo-real cerrado"),
        };
      },
      seguidorReproduccionActual: {
        procesarCambioDeEstado: (estado) =>
          estado.fase === "arrancando" ? null : { fase: estado.fase },
        reiniciar: () => registro.push("seguidor reiniciado"),
      },
      presentar: (estado) => estados.push(estado),
    },
    consola,
  };
  const sesion = new SesionDelDispositivo(opciones);
  return { sesion, registro, secretos, consola, notificados, estados, emitidos, scheduler };
}

describe("a device session", () => {
  test("starts the player screen, the player and the session's parts, then stores the token", async () => {
    const { sesion, registro, secretos, estados, emitidos } = montar(async () => ({ items: [] }));
    sesion.iniciar("tok-1");
    await vaciarMicrotareas();

    const propios = registro.filter(
      (linea) => !["fetchAssignedContent", "enterKiosk"].includes(linea),
    );
    expect(propios.slice(0, 4)).toEqual([
      "pantalla-reproductor",
      "heartbeat(tok-1)",
      "comandos(tok-1)",
      "tiempo-real(tok-1)",
    ]);
    expect(registro).toContain(`guardarSecreto(${CLAVE_TOKEN})`);
    expect(new TextDecoder().decode(secretos.get(CLAVE_TOKEN))).toBe("tok-1");
    expect(sesion.reproductorActual?.getState().fase).toBe("sin_contenido");
    expect(estados.map((e) => e.fase)).toEqual(["pidiendo_contenido", "sin_contenido"]);
    // Payloads go out once the realtime channel is open (the first state comes before it);
    // an empty assignment resets the tracker.
    expect(emitidos).toEqual([{ fase: "sin_contenido" }]);
    expect(registro).toContain("seguidor reiniciado");
  });

  test("a token the player's fetch refuses is reported to pairing as an authentication error", async () => {
    const { sesion, notificados } = montar(async () => {
      throw AUTENTICACION;
    });
    sesion.iniciar("tok-1");
    await vaciarMicrotareas();
    expect(sesion.reproductorActual?.getState().fase).toBe("detenido");
    expect(notificados).toContainEqual({ tipo: "autenticacion" });
  });

  test("a failed player start shows the error as compact JSON in the message area", async () => {
    // Offline, with a stored answer that cannot be read either.
    const guardado = new TextEncoder().encode('{"items":[null]}');
    const { sesion, registro, consola } = montar(async () => {
      throw RED;
    }, guardado);
    sesion.iniciar("tok-1");
    await vaciarMicrotareas();
    expect(consola.error).toHaveBeenCalledWith(
      "Error en PlayerMachine.start():",
      expect.anything(),
    );
    const mensaje = registro.find((linea) => linea.startsWith("mensaje:"));
    expect(mensaje).toMatch(/^mensaje:Error: \{"tipo":"contenido_invalido","mensaje":".+"\}$/);
  });

  test("teardown stops everything, clears the stored token and leaves no player behind", async () => {
    const { sesion, registro, secretos } = montar(async () => ({ items: [] }));
    sesion.iniciar("tok-1");
    await vaciarMicrotareas();
    const reproductor = sesion.reproductorActual;
    registro.length = 0;

    sesion.terminar();
    expect(sesion.reproductorActual).toBeNull();
    expect(sesion.vigilanteActual).toBeNull();
    await vaciarMicrotareas();
    // The player's stop starts first and is not waited for.
    expect(registro).toEqual([
      "preventSleep(false)",
      "heartbeat detenido",
      "comandos detenidos",
      "tiempo-real cerrado",
      "pantalla-emparejamiento",
      `guardarSecreto(${CLAVE_TOKEN})`,
      "seguidor reiniciado",
    ]);
    expect(reproductor?.getState().fase).toBe("detenido");
    expect(secretos.get(CLAVE_TOKEN)?.length).toBe(0);

    // Nothing of the old session answers any more.
    sesion.enviarHeartbeatAhora();
    expect(registro).not.toContain("heartbeat ahora");
  });

  test("a failed token store is logged and the session goes on", async () => {
    const { sesion, consola } = montar(async () => ({ items: [] }));
    const fallo = new Error("disco lleno");
    (sesion as unknown as { opciones: OpcionesSesion }).opciones.plataforma.guardarSecreto =
      async () => {
        throw fallo;
      };
    sesion.iniciar("tok-1");
    await vaciarMicrotareas();
    expect(consola.warn).toHaveBeenCalledWith("Falló guardarDspToken:", fallo);
    expect(sesion.reproductorActual?.getState().fase).toBe("sin_contenido");
  });
});

describe("the stored token", () => {
  test.each([
    ["absent", async () => null, null],
    ["empty", async () => new Uint8Array(0), null],
    ["unreadable", async () => Promise.reject(new Error("CryptUnprotectData falló")), null],
    ["stored", async () => new TextEncoder().encode("tok-ñ"), "tok-ñ"],
  ])("%s reads as %s", async (_caso, leerSecreto, esperado) => {
    const secretos = { guardarSecreto: async () => undefined, leerSecreto };
    expect(await leerDspTokenGuardado(secretos)).toBe(esperado);
  });
});

test("textoDeError writes records as compact JSON and everything else as text", () => {
  expect(textoDeError({ tipo: "red", mensaje: "x" })).toBe('{"tipo":"red","mensaje":"x"}');
  expect(textoDeError(new Error("boom"))).toBe("Error: boom");
  expect(textoDeError("texto")).toBe("texto");
});
