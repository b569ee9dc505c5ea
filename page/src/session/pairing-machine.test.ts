import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Cancel, Scheduler } from "../common/scheduler";
import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import type { PairingCode } from "./backend-client";
import type { BackendError } from "./backend-error";
import {
  PairingMachine,
  CODE_LIFE_WITHOUT_EXPIRY_MS,
  MIN_CODE_LIFE_MS,
  type PairingBackend,
  type PairingState,
} from "./pairing-machine";

interface Pending<T> {
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

/** Every call waits until the test settles it. */
class FakeBackend implements PairingBackend {
  requests: Array<Pending<PairingCode>> = [];
  polls: Array<Pending<{ dspToken: string } | null> & { codigo: string }> = [];
  requestsMade = 0;
  polledCodes: string[] = [];

  requestPairing(): Promise<PairingCode> {
    this.requestsMade += 1;
    return new Promise((resolve, reject) => this.requests.push({ resolve, reject }));
  }

  pollPairingStatus(codigo: string): Promise<{ dspToken: string } | null> {
    this.polledCodes.push(codigo);
    return new Promise((resolve, reject) => this.polls.push({ resolve, reject, codigo }));
  }

  async giveCode(codigo: string, expiraEn: Date): Promise<void> {
    this.take(this.requests).resolve({ codigo, expiraEn });
    await flushMicrotasks();
  }

  async failRequest(error: unknown): Promise<void> {
    this.take(this.requests).reject(error);
    await flushMicrotasks();
  }

  async answerPoll(response: { dspToken: string } | null): Promise<void> {
    this.take(this.polls).resolve(response);
    await flushMicrotasks();
  }

  async failPoll(error: unknown): Promise<void> {
    this.take(this.polls).reject(error);
    await flushMicrotasks();
  }

  private take<T>(cola: T[]): T {
    const next = cola.shift();
    if (next === undefined) throw new Error("no hay llamada pendiente");
    return next;
  }
}

/** Records the delay of every one-off timer. */
class SpyScheduler implements Scheduler {
  readonly delays: number[] = [];
  constructor(private readonly inner: Scheduler) {}
  cada(ms: number, fn: () => void): Cancel {
    return this.inner.cada(ms, fn);
  }
  despues(ms: number, fn: () => void): Cancel {
    this.delays.push(ms);
    return this.inner.despues(ms, fn);
  }
}

const MINUTE = 60_000;
const ERRORS: Record<"red" | "servidor" | "autenticacion", BackendError> = {
  red: { tipo: "red", mensaje: "sin red", causa: new TypeError("Failed to fetch") },
  servidor: { tipo: "servidor", mensaje: "HTTP 500", status: 500 },
  autenticacion: { tipo: "autenticacion", mensaje: "HTTP 401", status: 401 },
};

describe("PairingMachine", () => {
  let scheduler: FakeScheduler;
  let backend: FakeBackend;
  let random: () => number;
  let machine: PairingMachine;
  let states: PairingState[];

  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    scheduler = new FakeScheduler();
    backend = new FakeBackend();
    random = () => 0;
    machine = new PairingMachine(backend, scheduler, {
      clock: scheduler.clock,
      random: () => random(),
    });
    states = [];
    machine.onStateChanged((state) => {
      states.push(state);
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const inMinutes = (minutes: number): Date => new Date(scheduler.clock() + minutes * MINUTE);

  /** Starts pairing and answers the code request. */
  async function withCode(codigo = "ABC123", expiraEn = inMinutes(10)): Promise<void> {
    const inicio = machine.start();
    await backend.giveCode(codigo, expiraEn);
    await inicio;
  }

  it("starts unpaired", () => {
    expect(machine.getState()).toEqual({ status: "sin_emparejar" });
  });

  describe("start with a token", () => {
    it("adopts the token without asking the backend", async () => {
      await machine.start("tok-guardado");
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
      expect(states).toEqual([{ status: "emparejado", dspToken: "tok-guardado" }]);
      expect(backend.requestsMade).toBe(0);
      expect(scheduler.pending).toBe(0);
    });

    it("treats an empty token as none and requests a code", async () => {
      void machine.start("");
      await flushMicrotasks();
      expect(backend.requestsMade).toBe(1);
      expect(machine.getState().status).toBe("sin_emparejar");
    });

    it("does nothing while paired or waiting for a code", async () => {
      await machine.start("tok-1");
      await machine.start("tok-2");
      await machine.start();
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-1" });
      expect(states).toHaveLength(1);
      expect(backend.requestsMade).toBe(0);
    });

    it("discards a code that arrives after a token was adopted", async () => {
      const inicio = machine.start();
      await machine.start("tok-guardado");
      await backend.giveCode("ABC123", inMinutes(10));
      await inicio;
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
      expect(scheduler.pending).toBe(0);
    });
  });

  describe("code request", () => {
    it("shows the code with its expiry", async () => {
      const expiraEn = inMinutes(10);
      await withCode("ABC123", expiraEn);
      expect(machine.getState()).toEqual({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn,
      });
      expect(states).toEqual([machine.getState()]);
    });

    it("issues one request for two starts while it is in flight", async () => {
      const first = machine.start();
      let secondEnded = false;
      const second = machine.start().then(() => {
        secondEnded = true;
      });
      await flushMicrotasks();
      expect(secondEnded).toBe(true);
      expect(backend.requestsMade).toBe(1);
      await backend.giveCode("ABC123", inMinutes(10));
      await Promise.all([first, second]);
      expect(backend.requestsMade).toBe(1);
      expect(states).toHaveLength(1);
    });

    it("passes the first failure to the caller and leaves the state", async () => {
      const inicio = machine.start();
      const rejection = expect(inicio).rejects.toBe(ERRORS.red);
      await backend.failRequest(ERRORS.red);
      await rejection;
      expect(machine.getState()).toEqual({ status: "sin_emparejar" });
      expect(states).toEqual([]);
    });
  });

  describe("status poll", () => {
    it("polls one interval after the code arrived, then every interval", async () => {
      await withCode("ABC123");
      await scheduler.advance(4999);
      expect(backend.polledCodes).toEqual([]);
      await scheduler.advance(1);
      expect(backend.polledCodes).toEqual(["ABC123"]);
      await backend.answerPoll(null);
      await scheduler.advance(5000);
      expect(backend.polledCodes).toEqual(["ABC123", "ABC123"]);
    });

    it("skips ticks while the previous poll of the code is still waiting", async () => {
      await withCode();
      await scheduler.advance(15_000);
      expect(backend.polledCodes).toHaveLength(1);
      await backend.answerPoll(null);
      await scheduler.advance(5000);
      expect(backend.polledCodes).toHaveLength(2);
    });

    it("pairs with the token of a linked code and cancels both timers", async () => {
      await withCode();
      await scheduler.advance(5000);
      await backend.answerPoll({ dspToken: "tok-nuevo" });
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-nuevo" });
      expect(scheduler.pending).toBe(0);
    });

    it("ignores failed polls of every kind and polls again on the next tick", async () => {
      await withCode();
      for (const error of [ERRORS.red, ERRORS.servidor, ERRORS.autenticacion]) {
        await scheduler.advance(5000);
        await backend.failPoll(error);
        expect(machine.getState().status).toBe("esperando_codigo");
      }
      await scheduler.advance(5000);
      expect(backend.polledCodes).toHaveLength(4);
    });

    it("ignores a token that arrives after the code expired", async () => {
      await withCode("VIEJO", new Date(scheduler.clock() + 32_000));
      await scheduler.advance(30_000);
      await scheduler.advance(2000);
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
      await backend.answerPoll({ dspToken: "tok-tarde" });
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("gives a new code a fresh guard and ignores the old code's late answer", async () => {
      await withCode("VIEJO", new Date(scheduler.clock() + 32_000));
      await scheduler.advance(32_000);
      // The old code's poll is still waiting when the new code arrives.
      await withCode("NUEVO");
      await scheduler.advance(5000);
      expect(backend.polledCodes).toEqual(["VIEJO", "NUEVO"]);
      await backend.answerPoll({ dspToken: "tok-viejo" });
      expect(machine.getState()).toMatchObject({ status: "esperando_codigo", codigo: "NUEVO" });
      await backend.answerPoll({ dspToken: "tok-nuevo" });
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-nuevo" });
    });
  });

  describe("expiry", () => {
    it("expires the code at its instant and cancels both timers", async () => {
      await withCode("ABC123", inMinutes(2));
      await scheduler.advance(2 * MINUTE - 1);
      expect(machine.getState().status).toBe("esperando_codigo");
      await scheduler.advance(1);
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
      expect(scheduler.pending).toBe(0);
    });

    // A clock ahead of the backend's must not make the device ask for codes back to back.
    it("keeps a code that arrives already past its expiry for the minimum lifetime", async () => {
      await withCode("ABC123", inMinutes(-1));
      await scheduler.advance(MIN_CODE_LIFE_MS - 1);
      expect(machine.getState().status).toBe("esperando_codigo");
      await scheduler.advance(1);
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("requests a new code after an expiry when started again", async () => {
      await withCode("VIEJO", inMinutes(1));
      await scheduler.advance(MINUTE);
      await withCode("NUEVO");
      expect(machine.getState()).toMatchObject({ status: "esperando_codigo", codigo: "NUEVO" });
      expect(backend.requestsMade).toBe(2);
    });

    it("keeps a code without a readable expiry for the default lifetime", async () => {
      await withCode("ABC123", new Date(NaN));
      const state = machine.getState();
      expect(state.status === "esperando_codigo" && Number.isNaN(state.expiraEn.getTime())).toBe(
        true,
      );
      await scheduler.advance(CODE_LIFE_WITHOUT_EXPIRY_MS - 1);
      expect(machine.getState().status).toBe("esperando_codigo");
      expect(backend.requestsMade).toBe(1);
      await scheduler.advance(1);
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("never arms a timer longer than the engine's timers can hold", async () => {
      const spy = new SpyScheduler(scheduler);
      machine = new PairingMachine(backend, spy, { clock: scheduler.clock });
      await withCode("ABC123", new Date(Date.UTC(3000, 0, 1)));
      expect(spy.delays).toEqual([2 ** 31 - 1]);
      expect(machine.getState().status).toBe("esperando_codigo");
    });
  });

  describe("retries after a failed code request", () => {
    /** Starts pairing and lets its first request fail. */
    async function startFailing(error: unknown = ERRORS.red): Promise<void> {
      const inicio = machine.start().catch(() => undefined);
      await backend.failRequest(error);
      await inicio;
    }

    /** Checks that the next request goes out exactly `ms` after now. */
    async function awaitRequest(ms: number): Promise<void> {
      const before = backend.requestsMade;
      await scheduler.advance(ms - 1);
      expect(backend.requestsMade).toBe(before);
      await scheduler.advance(1);
      expect(backend.requestsMade).toBe(before + 1);
    }

    it("retries with a delay that doubles from 5 s up to 60 s", async () => {
      await startFailing();
      for (const delay of [5000, 10_000, 20_000, 40_000, 60_000, 60_000]) {
        await awaitRequest(delay);
        await backend.failRequest(ERRORS.red);
      }
    });

    it("takes up to a quarter off each delay from the random source", async () => {
      const draws = [0.5, 0.8, 0.2];
      random = () => draws.shift() ?? 0;
      await startFailing();
      for (const delay of [4375, 8000, 19_000]) {
        await awaitRequest(delay);
        await backend.failRequest(ERRORS.red);
      }
    });

    it.each(["autenticacion", "servidor"] as const)("retries failures of kind %s", async (tipo) => {
      await startFailing(ERRORS[tipo]);
      await awaitRequest(5000);
      await backend.failRequest(ERRORS[tipo]);
      await awaitRequest(10_000);
    });

    it("stops retrying once a code arrives", async () => {
      await startFailing();
      await scheduler.advance(5000);
      await backend.failRequest(ERRORS.red);
      await scheduler.advance(10_000);
      await backend.giveCode("ABC123", inMinutes(10));
      expect(machine.getState()).toMatchObject({ status: "esperando_codigo", codigo: "ABC123" });
      // Only the poll and the expiry timer remain.
      expect(scheduler.pending).toBe(2);
      await scheduler.advance(9 * MINUTE);
      expect(backend.requestsMade).toBe(3);
    });

    it("stops retrying when a token is adopted", async () => {
      await startFailing();
      await machine.start("tok-guardado");
      await scheduler.advance(10 * MINUTE);
      expect(backend.requestsMade).toBe(1);
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
    });

    it("does not retry a request that fails after a token was adopted", async () => {
      await startFailing();
      await scheduler.advance(5000);
      await machine.start("tok-guardado");
      await backend.failRequest(ERRORS.red);
      await scheduler.advance(10 * MINUTE);
      expect(backend.requestsMade).toBe(2);
    });

    it("begins a fresh series on a new start", async () => {
      await startFailing();
      await scheduler.advance(5000);
      await backend.failRequest(ERRORS.red);
      // The retry series now waits 10 s; a new start asks at once and restarts from 5 s.
      await scheduler.advance(3000);
      const inicio = machine.start();
      await flushMicrotasks();
      expect(backend.requestsMade).toBe(3);
      const rejection = expect(inicio).rejects.toBe(ERRORS.servidor);
      await backend.failRequest(ERRORS.servidor);
      await rejection;
      await awaitRequest(5000);
    });

    it("leaves the series alone for a start made while a retry is in flight", async () => {
      await startFailing();
      await scheduler.advance(5000);
      await machine.start();
      expect(backend.requestsMade).toBe(2);
      await backend.failRequest(ERRORS.red);
      await awaitRequest(10_000);
    });

    it("starts a fresh series after a later code expires and the next request fails", async () => {
      await startFailing();
      for (const delay of [5000, 10_000]) {
        await scheduler.advance(delay);
        await backend.failRequest(ERRORS.red);
      }
      await scheduler.advance(20_000);
      await backend.giveCode("ABC123", inMinutes(1));
      await scheduler.advance(MINUTE);
      expect(machine.getState()).toEqual({ status: "codigo_expirado" });
      await startFailing();
      await awaitRequest(5000);
    });

    it("logs the failure of a retry nobody awaits", async () => {
      await startFailing();
      await scheduler.advance(5000);
      await backend.failRequest(ERRORS.servidor);
      expect(console.warn).toHaveBeenCalledWith("Falló requestPairing:", ERRORS.servidor);
    });
  });

  describe("notificarError", () => {
    it("unpairs on a refused token, state listeners before unauthorized listeners", async () => {
      const orden: string[] = [];
      machine.onUnauthorized(() => {
        orden.push("no autorizado");
      });
      machine.onStateChanged((state) => {
        orden.push(state.status);
      });
      await machine.start("tok-1");
      orden.length = 0;
      machine.notificarError(ERRORS.autenticacion);
      expect(machine.getState()).toEqual({ status: "sin_emparejar" });
      expect(orden).toEqual(["sin_emparejar", "no autorizado"]);
    });

    it("accepts a record with only its kind and unpairs once for repeated reports", async () => {
      const warnings = vi.fn();
      machine.onUnauthorized(warnings);
      await machine.start("tok-1");
      machine.notificarError({ tipo: "autenticacion" });
      machine.notificarError({ tipo: "autenticacion" });
      expect(warnings).toHaveBeenCalledTimes(1);
      expect(warnings).toHaveBeenCalledWith();
    });

    it("ignores every other kind while paired", async () => {
      const warnings = vi.fn();
      machine.onUnauthorized(warnings);
      await machine.start("tok-1");
      machine.notificarError(ERRORS.red);
      machine.notificarError(ERRORS.servidor);
      machine.notificarError({ tipo: "otro" });
      expect(machine.getState()).toEqual({ status: "emparejado", dspToken: "tok-1" });
      expect(warnings).not.toHaveBeenCalled();
    });

    it("ignores a refused token while waiting for a code", async () => {
      const warnings = vi.fn();
      machine.onUnauthorized(warnings);
      await withCode();
      machine.notificarError(ERRORS.autenticacion);
      expect(machine.getState().status).toBe("esperando_codigo");
      expect(warnings).not.toHaveBeenCalled();
    });

    it("lets pairing start again after an unpairing", async () => {
      await machine.start("tok-1");
      machine.notificarError(ERRORS.autenticacion);
      await withCode("OTRO");
      expect(machine.getState()).toMatchObject({ status: "esperando_codigo", codigo: "OTRO" });
    });
  });

  describe("listeners", () => {
    it("swallow a listener's exception or rejection and still call the others", async () => {
      const despues = vi.fn();
      const unauthorized = vi.fn();
      machine.onStateChanged(() => {
        throw new Error("falla el listener");
      });
      machine.onStateChanged(() => Promise.reject(new Error("falla asíncrono")));
      machine.onStateChanged(despues);
      machine.onUnauthorized(() => {
        throw new Error("falla el listener");
      });
      machine.onUnauthorized(unauthorized);
      await machine.start("tok-1");
      machine.notificarError(ERRORS.autenticacion);
      await flushMicrotasks();
      expect(despues).toHaveBeenCalledTimes(2);
      expect(unauthorized).toHaveBeenCalledTimes(1);
    });

    it("stop being called once unsubscribed", async () => {
      const listener = vi.fn();
      const unauthorized = vi.fn();
      machine.onStateChanged(listener)();
      machine.onUnauthorized(unauthorized)();
      await machine.start("tok-1");
      machine.notificarError(ERRORS.autenticacion);
      expect(listener).not.toHaveBeenCalled();
      expect(unauthorized).not.toHaveBeenCalled();
    });
  });
});
