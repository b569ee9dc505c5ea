import { describe, expect, test, vi } from "vitest";

import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import type { BackendError } from "./backend-error";
import type { BackendRequest } from "./backend-fetch";
import { createHeartbeatStarter, iniciarHeartbeat } from "./heartbeat";

const AUTH: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const NETWORK: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

/** Records each heartbeat; answers at once, fails with `failure`, or holds it for the test. */
class FakeHeartbeats {
  readonly sends: { token: string; answer(): void }[] = [];
  failure: { error: unknown } | null = null;
  hold = false;

  readonly sendHeartbeat = (token: string): Promise<void> =>
    new Promise((resolve, reject) => {
      this.sends.push({ token, answer: resolve });
      if (this.failure) reject(this.failure.error);
      else if (!this.hold) resolve();
    });
}

function mount(token = "tok") {
  const client = new FakeHeartbeats();
  const scheduler = new FakeScheduler();
  const logger = { warn: vi.fn() };
  const start = () => iniciarHeartbeat({ client, scheduler, console: logger }, token);
  return { client, scheduler, console: logger, start };
}

describe("heartbeat", () => {
  test("sends one at once with the token, then one every 30 s", async () => {
    const { client, scheduler, start } = mount("tok-1");
    start();
    expect(client.sends.map((e) => e.token)).toStrictEqual(["tok-1"]);
    await scheduler.advance(29_999);
    expect(client.sends).toHaveLength(1);
    await scheduler.advance(1);
    expect(client.sends).toHaveLength(2);
    await scheduler.advance(60_000);
    expect(client.sends.map((e) => e.token)).toStrictEqual(["tok-1", "tok-1", "tok-1", "tok-1"]);
  });

  test("sendNow sends one more at once and leaves the 30 s timer as it was", async () => {
    const { client, scheduler, start } = mount();
    const heartbeat = start();
    await scheduler.advance(10_000);
    heartbeat.sendNow();
    expect(client.sends).toHaveLength(2);
    await scheduler.advance(19_999);
    expect(client.sends).toHaveLength(2);
    await scheduler.advance(1);
    expect(client.sends).toHaveLength(3);
  });

  test("sends are not guarded against each other", async () => {
    const { client, start } = mount();
    client.hold = true;
    const heartbeat = start();
    heartbeat.sendNow();
    heartbeat.sendNow();
    expect(client.sends).toHaveLength(3);
  });

  test.each([
    ["a refused token", AUTH],
    ["a network failure", NETWORK],
  ])("a failure (%s) is only logged; the heartbeat keeps going", async (_, error) => {
    const { client, scheduler, console: logger, start } = mount();
    client.failure = { error };
    start();
    await flushMicrotasks();
    expect(logger.warn).toHaveBeenCalledExactlyOnceWith("Falló el heartbeat:", error);

    client.failure = null;
    await scheduler.advance(30_000);
    expect(client.sends).toHaveLength(2);
    expect(logger.warn).toHaveBeenCalledTimes(1);
    expect(scheduler.pending).toBe(1);
  });

  test("stop cancels the timer and removes the send-now hook", async () => {
    const { client, scheduler, start } = mount();
    const heartbeat = start();
    heartbeat.stop();
    expect(scheduler.pending).toBe(0);
    heartbeat.sendNow();
    await scheduler.advance(300_000);
    expect(client.sends).toHaveLength(1);
  });

  test("goes out through the client as POST /devices/me/heartbeat with an empty object", async () => {
    const requests: { path: string; init: BackendRequest }[] = [];
    const client = new BackendClient(async (path, init) => {
      requests.push({ path, init });
      return { status: 200, json: async () => ({}) };
    });
    const logger = { warn: vi.fn() };
    iniciarHeartbeat({ client, scheduler: new FakeScheduler(), console: logger }, "tok");
    await flushMicrotasks();
    expect(requests).toStrictEqual([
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
    expect(logger.warn).not.toHaveBeenCalled();
  });

  test("the plug-in starts one heartbeat per token, each on a fresh scheduler", async () => {
    const client = new FakeHeartbeats();
    const schedulers: FakeScheduler[] = [];
    const start = createHeartbeatStarter(client, () => {
      const s = new FakeScheduler();
      schedulers.push(s);
      return s;
    });
    const first = start("tok-a");
    first.stop();
    const second = start("tok-b");
    second.sendNow();
    first.sendNow();
    expect(client.sends.map((e) => e.token)).toStrictEqual(["tok-a", "tok-b", "tok-b"]);
    expect(schedulers.map((s) => s.pending)).toStrictEqual([0, 1]);
  });
});
