import { describe, expect, test, vi } from "vitest";

import type { PlayerState } from "../player/player-machine";
import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import { hostMedia } from "../testing/host-media";
import type { BackendError } from "./backend-error";
import { DeviceSession, errorText, type SessionOptions } from "./device-session";
import { TOKEN_KEY, leerDspTokenGuardado } from "./stored-token";

const AUTH: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const NETWORK: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

function mount(contenido: () => Promise<unknown>, saved: Uint8Array<ArrayBuffer> | null = null) {
  const record: string[] = [];
  const secrets = new Map<string, Uint8Array>();
  const logger = { error: vi.fn(), warn: vi.fn() };
  const notified: unknown[] = [];
  const states: PlayerState[] = [];
  const emitted: unknown[] = [];
  const scheduler = new FakeScheduler();
  const options: SessionOptions = {
    backendClient: {
      fetchAssignedContent: () => {
        record.push("fetchAssignedContent");
        return contenido();
      },
      reportSync: async () => undefined,
      reportPlayback: async () => undefined,
    },
    pairing: { notificarError: (error) => notified.push(error) },
    platform: {
      enterKiosk: async () => void record.push("enterKiosk"),
      preventSleep: async (on) => void record.push(`preventSleep(${on})`),
      saveToDisk: async () => undefined,
      removeUnusedMedia: async () => 0,
      loadFromDisk: async () => saved,
      guardarSecreto: async (key, bytes) => {
        record.push(`guardarSecreto(${key})`);
        secrets.set(key, new Uint8Array(await new Blob([bytes]).arrayBuffer()));
      },
      leerSecreto: async (key) => secrets.get(key) ?? null,
    },
    storedMedia: hostMedia(new Map()).storedMedia,
    descargarArchivo: async () => {
      throw new Error("no downloads in these scenarios");
    },
    screens: {
      mostrarPantallaReproductor: () => record.push("pantalla-reproductor"),
      showPairingScreen: () => record.push("pantalla-emparejamiento"),
      mostrarMensaje: (texto) => record.push(`mensaje:${texto}`),
    },
    createScheduler: () => scheduler,
    parts: {
      iniciarHeartbeat: (token) => {
        record.push(`heartbeat(${token})`);
        return {
          stop: () => record.push("heartbeat detenido"),
          sendNow: () => record.push("heartbeat ahora"),
        };
      },
      startCommandPoll: (token) => {
        record.push(`comandos(${token})`);
        return () => record.push("comandos detenidos");
      },
      openRealtime: (token) => {
        record.push(`tiempo-real(${token})`);
        return {
          emitirPlayback: (p) => emitted.push(p),
          close: () => record.push("tiempo-real cerrado"),
        };
      },
      nowPlayingFollower: {
        procesarCambioDeEstado: (state) =>
          state.fase === "arrancando" ? null : { fase: state.fase },
        reiniciar: () => record.push("seguidor reiniciado"),
      },
      present: (state) => states.push(state),
    },
    console: logger,
  };
  const session = new DeviceSession(options);
  return { session, record, secrets, console: logger, notified, states, emitted, scheduler };
}

describe("a device session", () => {
  test("starts the player screen, the player and the session's parts, then stores the token", async () => {
    const { session, record, secrets, states, emitted } = mount(async () => ({ items: [] }));
    session.start("tok-1");
    await flushMicrotasks();

    const own = record.filter((line) => !["fetchAssignedContent", "enterKiosk"].includes(line));
    expect(own.slice(0, 4)).toEqual([
      "pantalla-reproductor",
      "heartbeat(tok-1)",
      "comandos(tok-1)",
      "tiempo-real(tok-1)",
    ]);
    expect(record).toContain(`guardarSecreto(${TOKEN_KEY})`);
    expect(new TextDecoder().decode(secrets.get(TOKEN_KEY))).toBe("tok-1");
    expect(session.currentPlayer?.getState().fase).toBe("sin_contenido");
    expect(states.map((e) => e.fase)).toEqual(["pidiendo_contenido", "sin_contenido"]);
    // Payloads go out once the realtime channel is open (the first state comes before it);
    // an empty assignment resets the tracker.
    expect(emitted).toEqual([{ fase: "sin_contenido" }]);
    expect(record).toContain("seguidor reiniciado");
  });

  test("a token the player's fetch refuses is reported to pairing as an authentication error", async () => {
    const { session, notified } = mount(async () => {
      throw AUTH;
    });
    session.start("tok-1");
    await flushMicrotasks();
    expect(session.currentPlayer?.getState().fase).toBe("detenido");
    expect(notified).toContainEqual({ tipo: "autenticacion" });
  });

  test("a failed player start shows the error as compact JSON in the message area", async () => {
    // Offline, with a stored answer that cannot be read either.
    const saved = new TextEncoder().encode('{"items":[null]}');
    const {
      session,
      record,
      console: logger,
    } = mount(async () => {
      throw NETWORK;
    }, saved);
    session.start("tok-1");
    await flushMicrotasks();
    expect(logger.error).toHaveBeenCalledWith("Error en PlayerMachine.start():", expect.anything());
    const mensaje = record.find((line) => line.startsWith("mensaje:"));
    expect(mensaje).toMatch(/^mensaje:Error: \{"tipo":"contenido_invalido","mensaje":".+"\}$/);
  });

  test("teardown stops everything, clears the stored token and leaves no player behind", async () => {
    const { session, record, secrets } = mount(async () => ({ items: [] }));
    session.start("tok-1");
    await flushMicrotasks();
    const player = session.currentPlayer;
    record.length = 0;

    session.end();
    expect(session.currentPlayer).toBeNull();
    expect(session.currentWatcher).toBeNull();
    await flushMicrotasks();
    // The player's stop starts first and is not waited for.
    expect(record).toEqual([
      "preventSleep(false)",
      "heartbeat detenido",
      "comandos detenidos",
      "tiempo-real cerrado",
      "pantalla-emparejamiento",
      `guardarSecreto(${TOKEN_KEY})`,
      "seguidor reiniciado",
    ]);
    expect(player?.getState().fase).toBe("detenido");
    expect(secrets.get(TOKEN_KEY)?.length).toBe(0);

    // Nothing of the old session answers any more.
    session.enviarHeartbeatAhora();
    expect(record).not.toContain("heartbeat ahora");
  });

  test("opens the pending proof of play before the player, and discards it before the token goes", async () => {
    const { session, record } = mount(async () => ({ items: [] }));
    let discarded: () => void = () => undefined;
    (session as unknown as { options: SessionOptions }).options.parts!.pendingPlayback = {
      open: (token) => void record.push(`pendientes(${token})`),
      discard: () => {
        record.push("pendientes descartados");
        return new Promise((resolve) => (discarded = resolve));
      },
    };
    session.start("tok-1");
    await flushMicrotasks();
    expect(record.indexOf("pendientes(tok-1)")).toBeLessThan(
      record.indexOf("fetchAssignedContent"),
    );

    record.length = 0;
    session.end();
    await flushMicrotasks();
    expect(record).toContain("pendientes descartados");
    expect(record).not.toContain(`guardarSecreto(${TOKEN_KEY})`);
    discarded();
    await flushMicrotasks();
    expect(record).toContain(`guardarSecreto(${TOKEN_KEY})`);
  });

  test("a failed token store is logged and the session goes on", async () => {
    const { session, console: logger } = mount(async () => ({ items: [] }));
    const failure = new Error("disco lleno");
    (session as unknown as { options: SessionOptions }).options.platform.guardarSecreto =
      async () => {
        throw failure;
      };
    session.start("tok-1");
    await flushMicrotasks();
    expect(logger.warn).toHaveBeenCalledWith("Falló guardarDspToken:", failure);
    expect(session.currentPlayer?.getState().fase).toBe("sin_contenido");
  });
});

describe("the stored token", () => {
  test.each([
    ["absent", async () => null, null],
    ["empty", async () => new Uint8Array(0), null],
    ["unreadable", async () => Promise.reject(new Error("CryptUnprotectData falló")), null],
    ["stored", async () => new TextEncoder().encode("tok-ñ"), "tok-ñ"],
  ])("%s reads as %s", async (_testCase, leerSecreto, expected) => {
    const secrets = { guardarSecreto: async () => undefined, leerSecreto };
    expect(await leerDspTokenGuardado(secrets)).toBe(expected);
  });
});

test("errorText writes records as compact JSON and everything else as text", () => {
  expect(errorText({ tipo: "red", mensaje: "x" })).toBe('{"tipo":"red","mensaje":"x"}');
  expect(errorText(new Error("boom"))).toBe("Error: boom");
  expect(errorText("texto")).toBe("texto");
});
