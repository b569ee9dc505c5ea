import type { Scheduler } from "../common/scheduler";
import type { BackendClient } from "./backend-client";
import type { Heartbeat } from "./session-parts";

const INTERVALO_HEARTBEAT_MS = 30000;

export interface OpcionesHeartbeat {
  cliente: Pick<BackendClient, "sendHeartbeat">;
  scheduler: Scheduler;
  consola?: Pick<Console, "warn">;
}

/**
 * Tells the backend the device is alive: once at once, then every 30 s, and once more on each
 * `enviarAhora`, which leaves the timer as it is. Sends are not guarded against each other, and
 * a failure, a refused token included, is only logged.
 */
export function iniciarHeartbeat(opciones: OpcionesHeartbeat, token: string): Heartbeat {
  const consola = opciones.consola ?? console;
  let activo = true;
  const enviar = () => {
    opciones.cliente
      .sendHeartbeat(token)
      .catch((error: unknown) => consola.warn("Falló el heartbeat:", error));
  };
  const cancelar = opciones.scheduler.cada(INTERVALO_HEARTBEAT_MS, enviar);
  enviar();
  return {
    detener: () => {
      activo = false;
      cancelar();
    },
    // The send-now hook exists only while the heartbeat runs.
    enviarAhora: () => {
      if (activo) enviar();
    },
  };
}

/** The session's plug-in: one heartbeat per session token, each on a fresh scheduler. */
export function crearIniciadorDeHeartbeat(
  cliente: Pick<BackendClient, "sendHeartbeat">,
  crearScheduler: () => Scheduler,
  consola?: Pick<Console, "warn">,
): (token: string) => Heartbeat {
  return (token) => iniciarHeartbeat({ cliente, scheduler: crearScheduler(), consola }, token);
}
