import { describe, expect, test, vi } from "vitest";

import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import type { BackendError } from "./backend-error";
import type { BackendRequest } from "./backend-fetch";
import { crearIniciadorDeHeartbeat, iniciarHeartbeat } from "./heartbeat";

const AUTENTICACION: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const RED: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

/** Records each heartbeat; answers at once, fails with `fallo`, or holds it for the test. */
class HeartbeatsFalsos {
  readonly envios: { token: string; responder(): void }[] = [];
  fallo: { error: unknown } | null = null;
  retener = false;

  readonly sendHeartbeat = (token: string): Promise<void> =>
    new Promise((resolve, reject) => {
      this.envios.push({ token, responder: resolve });
      if (this.fallo) reject(this.fallo.error);
      else if (!this.retener) resolve();
    });
}

function montar(token = "tok") {
  const cliente = new HeartbeatsFalsos();
  const scheduler = new FakeScheduler();
  const consola = { warn: vi.fn() };
  const iniciar = () => iniciarHeartbeat({ cliente, scheduler, consola }, token);
  return { cliente, scheduler, consola, iniciar };
}

describe("heartbeat", () => {
  test("sends one at once with the token, then one every 30 s", async () => {
    const { cliente, scheduler, iniciar } = montar("tok-1");
    iniciar();
    expect(cliente.envios.map((e) => e.token)).toStrictEqual(["tok-1"]);
    await scheduler.avanzar(29_999);
    expect(cliente.envios).toHaveLength(1);
    await scheduler.avanzar(1);
    expect(cliente.envios).toHaveLength(2);
    await scheduler.avanzar(60_000);
    expect(cliente.envios.map((e) => e.token)).toStrictEqual(["tok-1", "tok-1", "tok-1", "tok-1"]);
  });

  test("enviarAhora sends one more at once and leaves the 30 s timer as it was", async () => {
    const { cliente, scheduler, iniciar } = montar();
    const heartbeat = iniciar();
    await scheduler.avanzar(10_000);
    heartbeat.enviarAhora();
    expect(cliente.envios).toHaveLength(2);
    await scheduler.avanzar(19_999);
    expect(cliente.envios).toHaveLength(2);
    await scheduler.avanzar(1);
    expect(cliente.envios).toHaveLength(3);
  });

  test("sends are not guarded against each other", async () => {
    const { cliente, iniciar } = montar();
    cliente.retener = true;
    const heartbeat = iniciar();
    heartbeat.enviarAhora();
    heartbeat.enviarAhora();
    expect(cliente.envios).toHaveLength(3);
  });

  test.each([
    ["a refused token", AUTENTICACION],
    ["a network failure", RED],
  ])("a failure (%s) is only logged; the heartbeat keeps going", async (_, error) => {
    const { cliente, scheduler, consola, iniciar } = montar();
    cliente.fallo = { error };
    iniciar();
    await vaciarMicrotareas();
    expect(consola.warn).toHaveBeenCalledExactlyOnceWith("Falló el heartbeat:", error);

    cliente.fallo = null;
    await scheduler.avanzar(30_000);
    expect(cliente.envios).toHaveLength(2);
    expect(consola.warn).toHaveBeenCalledTimes(1);
    expect(scheduler.pendientes).toBe(1);
  });

  test("detener cancels the timer and removes the send-now hook", async () => {
    const { cliente, scheduler, iniciar } = montar();
    const heartbeat = iniciar();
    heartbeat.detener();
    expect(scheduler.pendientes).toBe(0);
    heartbeat.enviarAhora();
    await scheduler.avanzar(300_000);
    expect(cliente.envios).toHaveLength(1);
  });

  test("goes out through the client as POST /devices/me/heartbeat with an empty object", async () => {
    const peticiones: { path: string; init: BackendRequest }[] = [];
    const cliente = new BackendClient(async (path, init) => {
      peticiones.push({ path, init });
      return { status: 200, json: async () => ({}) };
    });
    const consola = { warn: vi.fn() };
    iniciarHeartbeat({ cliente, scheduler: new FakeScheduler(), consola }, "tok");
    await vaciarMicrotareas();
    expect(peticiones).toStrictEqual([
      {
        path: "/devices/me/heartbeat",
        init: {
          method: "POST",
          headers: [
            ["Content-Type", "application/json"],
            ["Authorization", "Bearer tok"],
          ],
          body: "{}",
        },
      },
    ]);
    expect(consola.warn).not.toHaveBeenCalled();
  });

  test("the plug-in starts one heartbeat per token, each on a fresh scheduler", async () => {
    const cliente = new HeartbeatsFalsos();
    const schedulers: FakeScheduler[] = [];
    const iniciar = crearIniciadorDeHeartbeat(cliente, () => {
      const s = new FakeScheduler();
      schedulers.push(s);
      return s;
    });
    const primero = iniciar("tok-a");
    primero.detener();
    const segundo = iniciar("tok-b");
    segundo.enviarAhora();
    primero.enviarAhora();
    expect(cliente.envios.map((e) => e.token)).toStrictEqual(["tok-a", "tok-b", "tok-b"]);
    expect(schedulers.map((s) => s.pendientes)).toStrictEqual([0, 1]);
  });
});
