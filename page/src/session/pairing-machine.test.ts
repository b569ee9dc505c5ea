import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Cancelar, Scheduler } from "../common/scheduler";
import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import type { PairingCode } from "./backend-client";
import type { BackendError } from "./backend-error";
import {
  PairingMachine,
  VIDA_CODIGO_SIN_EXPIRACION_MS,
  VIDA_MINIMA_CODIGO_MS,
  type BackendDeEmparejamiento,
  type PairingState,
} from "./pairing-machine";

interface Pendiente<T> {
  resolver: (valor: T) => void;
  rechazar: (error: unknown) => void;
}

/** Every call waits until the test settles it. */
class BackendFalso implements BackendDeEmparejamiento {
  solicitudes: Array<Pendiente<PairingCode>> = [];
  sondeos: Array<Pendiente<{ dspToken: string } | null> & { codigo: string }> = [];
  solicitudesHechas = 0;
  codigosSondeados: string[] = [];

  requestPairing(): Promise<PairingCode> {
    this.solicitudesHechas += 1;
    return new Promise((resolver, rechazar) => this.solicitudes.push({ resolver, rechazar }));
  }

  pollPairingStatus(codigo: string): Promise<{ dspToken: string } | null> {
    this.codigosSondeados.push(codigo);
    return new Promise((resolver, rechazar) => this.sondeos.push({ resolver, rechazar, codigo }));
  }

  async darCodigo(codigo: string, expiraEn: Date): Promise<void> {
    this.tomar(this.solicitudes).resolver({ codigo, expiraEn });
    await vaciarMicrotareas();
  }

  async fallarSolicitud(error: unknown): Promise<void> {
    this.tomar(this.solicitudes).rechazar(error);
    await vaciarMicrotareas();
  }

  async responderSondeo(respuesta: { dspToken: string } | null): Promise<void> {
    this.tomar(this.sondeos).resolver(respuesta);
    await vaciarMicrotareas();
  }

  async fallarSondeo(error: unknown): Promise<void> {
    this.tomar(this.sondeos).rechazar(error);
    await vaciarMicrotareas();
  }

  private tomar<T>(cola: T[]): T {
    const siguiente = cola.shift();
    if (siguiente === undefined) throw new Error("no hay llamada pendiente");
    return siguiente;
  }
}

/** Records the delay of every one-off timer. */
class SchedulerEspia implements Scheduler {
  readonly retrasos: number[] = [];
  constructor(private readonly interno: Scheduler) {}
  cada(ms: number, fn: () => void): Cancelar {
    return this.interno.cada(ms, fn);
  }
  despues(ms: number, fn: () => void): Cancelar {
    this.retrasos.push(ms);
    return this.interno.despues(ms, fn);
  }
}

const MINUTO = 60_000;
const ERRORES: Record<"red" | "servidor" | "autenticacion", BackendError> = {
  red: { tipo: "red", mensaje: "sin red", causa: new TypeError("Failed to fetch") },
  servidor: { tipo: "servidor", mensaje: "HTTP 500", status: 500 },
  autenticacion: { tipo: "autenticacion", mensaje: "HTTP 401", status: 401 },
};

describe("PairingMachine", () => {
  let scheduler: FakeScheduler;
  let backend: BackendFalso;
  let aleatorio: () => number;
  let maquina: PairingMachine;
  let estados: PairingState[];

  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    scheduler = new FakeScheduler();
    backend = new BackendFalso();
    aleatorio = () => 0;
    maquina = new PairingMachine(backend, scheduler, {
      reloj: scheduler.reloj,
      aleatorio: () => aleatorio(),
    });
    estados = [];
    maquina.onStateChanged((estado) => {
      estados.push(estado);
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const enMinutos = (minutos: number): Date => new Date(scheduler.reloj() + minutos * MINUTO);

  /** Starts pairing and answers the code request. */
  async function conCodigo(codigo = "ABC123", expiraEn = enMinutos(10)): Promise<void> {
    const inicio = maquina.start();
    await backend.darCodigo(codigo, expiraEn);
    await inicio;
  }

  it("starts unpaired", () => {
    expect(maquina.getState()).toEqual({ status: "sin_emparejar" });
  });

  describe("start with a token", () => {
    it("adopts the token without asking the backend", async () => {
      await maquina.start("tok-guardado");
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
      expect(estados).toEqual([{ status: "emparejado", dspToken: "tok-guardado" }]);
      expect(backend.solicitudesHechas).toBe(0);
      expect(scheduler.pendientes).toBe(0);
    });

    it("treats an empty token as none and requests a code", async () => {
      void maquina.start("");
      await vaciarMicrotareas();
      expect(backend.solicitudesHechas).toBe(1);
      expect(maquina.getState().status).toBe("sin_emparejar");
    });

    it("does nothing while paired or waiting for a code", async () => {
      await maquina.start("tok-1");
      await maquina.start("tok-2");
      await maquina.start();
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-1" });
      expect(estados).toHaveLength(1);
      expect(backend.solicitudesHechas).toBe(0);
    });

    it("discards a code that arrives after a token was adopted", async () => {
      const inicio = maquina.start();
      await maquina.start("tok-guardado");
      await backend.darCodigo("ABC123", enMinutos(10));
      await inicio;
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
      expect(scheduler.pendientes).toBe(0);
    });
  });

  describe("code request", () => {
    it("shows the code with its expiry", async () => {
      const expiraEn = enMinutos(10);
      await conCodigo("ABC123", expiraEn);
      expect(maquina.getState()).toEqual({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn,
      });
      expect(estados).toEqual([maquina.getState()]);
    });

    it("issues one request for two starts while it is in flight", async () => {
      const primero = maquina.start();
      let segundoTermino = false;
      const segundo = maquina.start().then(() => {
        segundoTermino = true;
      });
      await vaciarMicrotareas();
      expect(segundoTermino).toBe(true);
      expect(backend.solicitudesHechas).toBe(1);
      await backend.darCodigo("ABC123", enMinutos(10));
      await Promise.all([primero, segundo]);
      expect(backend.solicitudesHechas).toBe(1);
      expect(estados).toHaveLength(1);
    });

    it("passes the first failure to the caller and leaves the state", async () => {
      const inicio = maquina.start();
      const rechazo = expect(inicio).rejects.toBe(ERRORES.red);
      await backend.fallarSolicitud(ERRORES.red);
      await rechazo;
      expect(maquina.getState()).toEqual({ status: "sin_emparejar" });
      expect(estados).toEqual([]);
    });
  });

  describe("status poll", () => {
    it("polls one interval after the code arrived, then every interval", async () => {
      await conCodigo("ABC123");
      await scheduler.avanzar(4999);
      expect(backend.codigosSondeados).toEqual([]);
      await scheduler.avanzar(1);
      expect(backend.codigosSondeados).toEqual(["ABC123"]);
      await backend.responderSondeo(null);
      await scheduler.avanzar(5000);
      expect(backend.codigosSondeados).toEqual(["ABC123", "ABC123"]);
    });

    it("skips ticks while the previous poll of the code is still waiting", async () => {
      await conCodigo();
      await scheduler.avanzar(15_000);
      expect(backend.codigosSondeados).toHaveLength(1);
      await backend.responderSondeo(null);
      await scheduler.avanzar(5000);
      expect(backend.codigosSondeados).toHaveLength(2);
    });

    it("pairs with the token of a linked code and cancels both timers", async () => {
      await conCodigo();
      await scheduler.avanzar(5000);
      await backend.responderSondeo({ dspToken: "tok-nuevo" });
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-nuevo" });
      expect(scheduler.pendientes).toBe(0);
    });

    it("ignores failed polls of every kind and polls again on the next tick", async () => {
      await conCodigo();
      for (const error of [ERRORES.red, ERRORES.servidor, ERRORES.autenticacion]) {
        await scheduler.avanzar(5000);
        await backend.fallarSondeo(error);
        expect(maquina.getState().status).toBe("esperando_codigo");
      }
      await scheduler.avanzar(5000);
      expect(backend.codigosSondeados).toHaveLength(4);
    });

    it("ignores a token that arrives after the code expired", async () => {
      await conCodigo("VIEJO", new Date(scheduler.reloj() + 32_000));
      await scheduler.avanzar(30_000);
      await scheduler.avanzar(2000);
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
      await backend.responderSondeo({ dspToken: "tok-tarde" });
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("gives a new code a fresh guard and ignores the old code's late answer", async () => {
      await conCodigo("VIEJO", new Date(scheduler.reloj() + 32_000));
      await scheduler.avanzar(32_000);
      // The old code's poll is still waiting when the new code arrives.
      await conCodigo("NUEVO");
      await scheduler.avanzar(5000);
      expect(backend.codigosSondeados).toEqual(["VIEJO", "NUEVO"]);
      await backend.responderSondeo({ dspToken: "tok-viejo" });
      expect(maquina.getState()).toMatchObject({ status: "esperando_codigo", codigo: "NUEVO" });
      await backend.responderSondeo({ dspToken: "tok-nuevo" });
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-nuevo" });
    });
  });

  describe("expiry", () => {
    it("expires the code at its instant and cancels both timers", async () => {
      await conCodigo("ABC123", enMinutos(2));
      await scheduler.avanzar(2 * MINUTO - 1);
      expect(maquina.getState().status).toBe("esperando_codigo");
      await scheduler.avanzar(1);
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
      expect(scheduler.pendientes).toBe(0);
    });

    // A clock ahead of the backend's must not make the device ask for codes back to back.
    it("keeps a code that arrives already past its expiry for the minimum lifetime", async () => {
      await conCodigo("ABC123", enMinutos(-1));
      await scheduler.avanzar(VIDA_MINIMA_CODIGO_MS - 1);
      expect(maquina.getState().status).toBe("esperando_codigo");
      await scheduler.avanzar(1);
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("requests a new code after an expiry when started again", async () => {
      await conCodigo("VIEJO", enMinutos(1));
      await scheduler.avanzar(MINUTO);
      await conCodigo("NUEVO");
      expect(maquina.getState()).toMatchObject({ status: "esperando_codigo", codigo: "NUEVO" });
      expect(backend.solicitudesHechas).toBe(2);
    });

    it("keeps a code without a readable expiry for the default lifetime", async () => {
      await conCodigo("ABC123", new Date(NaN));
      const estado = maquina.getState();
      expect(estado.status === "esperando_codigo" && Number.isNaN(estado.expiraEn.getTime())).toBe(
        true,
      );
      await scheduler.avanzar(VIDA_CODIGO_SIN_EXPIRACION_MS - 1);
      expect(maquina.getState().status).toBe("esperando_codigo");
      expect(backend.solicitudesHechas).toBe(1);
      await scheduler.avanzar(1);
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
    });

    it("never arms a timer longer than the engine's timers can hold", async () => {
      const espia = new SchedulerEspia(scheduler);
      maquina = new PairingMachine(backend, espia, { reloj: scheduler.reloj });
      await conCodigo("ABC123", new Date(Date.UTC(3000, 0, 1)));
      expect(espia.retrasos).toEqual([2 ** 31 - 1]);
      expect(maquina.getState().status).toBe("esperando_codigo");
    });
  });

  describe("retries after a failed code request", () => {
    /** Starts pairing and lets its first request fail. */
    async function arrancarFallando(error: unknown = ERRORES.red): Promise<void> {
      const inicio = maquina.start().catch(() => undefined);
      await backend.fallarSolicitud(error);
      await inicio;
    }

    /** Checks that the next request goes out exactly `ms` after now. */
    async function esperarSolicitud(ms: number): Promise<void> {
      const antes = backend.solicitudesHechas;
      await scheduler.avanzar(ms - 1);
      expect(backend.solicitudesHechas).toBe(antes);
      await scheduler.avanzar(1);
      expect(backend.solicitudesHechas).toBe(antes + 1);
    }

    it("retries with a delay that doubles from 5 s up to 60 s", async () => {
      await arrancarFallando();
      for (const retraso of [5000, 10_000, 20_000, 40_000, 60_000, 60_000]) {
        await esperarSolicitud(retraso);
        await backend.fallarSolicitud(ERRORES.red);
      }
    });

    it("takes up to a quarter off each delay from the random source", async () => {
      const sorteos = [0.5, 0.8, 0.2];
      aleatorio = () => sorteos.shift() ?? 0;
      await arrancarFallando();
      for (const retraso of [4375, 8000, 19_000]) {
        await esperarSolicitud(retraso);
        await backend.fallarSolicitud(ERRORES.red);
      }
    });

    it.each(["autenticacion", "servidor"] as const)("retries failures of kind %s", async (tipo) => {
      await arrancarFallando(ERRORES[tipo]);
      await esperarSolicitud(5000);
      await backend.fallarSolicitud(ERRORES[tipo]);
      await esperarSolicitud(10_000);
    });

    it("stops retrying once a code arrives", async () => {
      await arrancarFallando();
      await scheduler.avanzar(5000);
      await backend.fallarSolicitud(ERRORES.red);
      await scheduler.avanzar(10_000);
      await backend.darCodigo("ABC123", enMinutos(10));
      expect(maquina.getState()).toMatchObject({ status: "esperando_codigo", codigo: "ABC123" });
      // Only the poll and the expiry timer remain.
      expect(scheduler.pendientes).toBe(2);
      await scheduler.avanzar(9 * MINUTO);
      expect(backend.solicitudesHechas).toBe(3);
    });

    it("stops retrying when a token is adopted", async () => {
      await arrancarFallando();
      await maquina.start("tok-guardado");
      await scheduler.avanzar(10 * MINUTO);
      expect(backend.solicitudesHechas).toBe(1);
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-guardado" });
    });

    it("does not retry a request that fails after a token was adopted", async () => {
      await arrancarFallando();
      await scheduler.avanzar(5000);
      await maquina.start("tok-guardado");
      await backend.fallarSolicitud(ERRORES.red);
      await scheduler.avanzar(10 * MINUTO);
      expect(backend.solicitudesHechas).toBe(2);
    });

    it("begins a fresh series on a new start", async () => {
      await arrancarFallando();
      await scheduler.avanzar(5000);
      await backend.fallarSolicitud(ERRORES.red);
      // The retry series now waits 10 s; a new start asks at once and restarts from 5 s.
      await scheduler.avanzar(3000);
      const inicio = maquina.start();
      await vaciarMicrotareas();
      expect(backend.solicitudesHechas).toBe(3);
      const rechazo = expect(inicio).rejects.toBe(ERRORES.servidor);
      await backend.fallarSolicitud(ERRORES.servidor);
      await rechazo;
      await esperarSolicitud(5000);
    });

    it("leaves the series alone for a start made while a retry is in flight", async () => {
      await arrancarFallando();
      await scheduler.avanzar(5000);
      await maquina.start();
      expect(backend.solicitudesHechas).toBe(2);
      await backend.fallarSolicitud(ERRORES.red);
      await esperarSolicitud(10_000);
    });

    it("starts a fresh series after a later code expires and the next request fails", async () => {
      await arrancarFallando();
      for (const retraso of [5000, 10_000]) {
        await scheduler.avanzar(retraso);
        await backend.fallarSolicitud(ERRORES.red);
      }
      await scheduler.avanzar(20_000);
      await backend.darCodigo("ABC123", enMinutos(1));
      await scheduler.avanzar(MINUTO);
      expect(maquina.getState()).toEqual({ status: "codigo_expirado" });
      await arrancarFallando();
      await esperarSolicitud(5000);
    });

    it("logs the failure of a retry nobody awaits", async () => {
      await arrancarFallando();
      await scheduler.avanzar(5000);
      await backend.fallarSolicitud(ERRORES.servidor);
      expect(console.warn).toHaveBeenCalledWith("Falló requestPairing:", ERRORES.servidor);
    });
  });

  describe("notificarError", () => {
    it("unpairs on a refused token, state listeners before unauthorized listeners", async () => {
      const orden: string[] = [];
      maquina.onUnauthorized(() => {
        orden.push("no autorizado");
      });
      maquina.onStateChanged((estado) => {
        orden.push(estado.status);
      });
      await maquina.start("tok-1");
      orden.length = 0;
      maquina.notificarError(ERRORES.autenticacion);
      expect(maquina.getState()).toEqual({ status: "sin_emparejar" });
      expect(orden).toEqual(["sin_emparejar", "no autorizado"]);
    });

    it("accepts a record with only its kind and unpairs once for repeated reports", async () => {
      const avisos = vi.fn();
      maquina.onUnauthorized(avisos);
      await maquina.start("tok-1");
      maquina.notificarError({ tipo: "autenticacion" });
      maquina.notificarError({ tipo: "autenticacion" });
      expect(avisos).toHaveBeenCalledTimes(1);
      expect(avisos).toHaveBeenCalledWith();
    });

    it("ignores every other kind while paired", async () => {
      const avisos = vi.fn();
      maquina.onUnauthorized(avisos);
      await maquina.start("tok-1");
      maquina.notificarError(ERRORES.red);
      maquina.notificarError(ERRORES.servidor);
      maquina.notificarError({ tipo: "otro" });
      expect(maquina.getState()).toEqual({ status: "emparejado", dspToken: "tok-1" });
      expect(avisos).not.toHaveBeenCalled();
    });

    it("ignores a refused token while waiting for a code", async () => {
      const avisos = vi.fn();
      maquina.onUnauthorized(avisos);
      await conCodigo();
      maquina.notificarError(ERRORES.autenticacion);
      expect(maquina.getState().status).toBe("esperando_codigo");
      expect(avisos).not.toHaveBeenCalled();
    });

    it("lets pairing start again after an unpairing", async () => {
      await maquina.start("tok-1");
      maquina.notificarError(ERRORES.autenticacion);
      await conCodigo("OTRO");
      expect(maquina.getState()).toMatchObject({ status: "esperando_codigo", codigo: "OTRO" });
    });
  });

  describe("listeners", () => {
    it("swallow a listener's exception or rejection and still call the others", async () => {
      const despues = vi.fn();
      const noAutorizado = vi.fn();
      maquina.onStateChanged(() => {
        throw new Error("falla el listener");
      });
      maquina.onStateChanged(() => Promise.reject(new Error("falla asíncrono")));
      maquina.onStateChanged(despues);
      maquina.onUnauthorized(() => {
        throw new Error("falla el listener");
      });
      maquina.onUnauthorized(noAutorizado);
      await maquina.start("tok-1");
      maquina.notificarError(ERRORES.autenticacion);
      await vaciarMicrotareas();
      expect(despues).toHaveBeenCalledTimes(2);
      expect(noAutorizado).toHaveBeenCalledTimes(1);
    });

    it("stop being called once unsubscribed", async () => {
      const listener = vi.fn();
      const noAutorizado = vi.fn();
      maquina.onStateChanged(listener)();
      maquina.onUnauthorized(noAutorizado)();
      await maquina.start("tok-1");
      maquina.notificarError(ERRORES.autenticacion);
      expect(listener).not.toHaveBeenCalled();
      expect(noAutorizado).not.toHaveBeenCalled();
    });
  });
});
