import type { Scheduler } from "../common/scheduler";
import type { BackendClient } from "./backend-client";
import type { Heartbeat } from "./session-parts";

const HEARTBEAT_INTERVAL_MS = 30000;

export interface HeartbeatOptions {
  client: Pick<BackendClient, "sendHeartbeat">;
  scheduler: Scheduler;
  console?: Pick<Console, "warn">;
}

/**
 * Tells the backend the device is alive: once at once, then every 30 s, and once more on each
 * `sendNow`, which leaves the timer as it is. Sends are not guarded against each other, and
 * a failure, a refused token included, is only logged.
 */
export function iniciarHeartbeat(options: HeartbeatOptions, token: string): Heartbeat {
  const logger = options.console ?? console;
  let active = true;
  const send = () => {
    options.client
      .sendHeartbeat(token)
      .catch((error: unknown) => logger.warn("Falló el heartbeat:", error));
  };
  const cancel = options.scheduler.cada(HEARTBEAT_INTERVAL_MS, send);
  send();
  return {
    stop: () => {
      active = false;
      cancel();
    },
    // The send-now hook exists only while the heartbeat runs.
    sendNow: () => {
      if (active) send();
    },
  };
}

/** The session's plug-in: one heartbeat per session token, each on a fresh scheduler. */
export function createHeartbeatStarter(
  client: Pick<BackendClient, "sendHeartbeat">,
  createScheduler: () => Scheduler,
  logger?: Pick<Console, "warn">,
): (token: string) => Heartbeat {
  return (token) =>
    iniciarHeartbeat({ client, scheduler: createScheduler(), console: logger }, token);
}
