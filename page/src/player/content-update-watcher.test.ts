import { beforeEach, describe, expect, it } from "vitest";
import type { BackendError } from "../session/backend-error";
import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import { BackendFalso } from "../testing/player-machine-fixture";
import { ContentUpdateWatcher } from "./content-update-watcher";

const INTERVALO = 60_000;
const A = { version: 7, items: [{ mulUuid: "a", orden: 0, duracionSeg: 10 }], brillo: 80 };
const A_BRILLO = { ...A, brillo: 60 };
const B = { ...A, version: 8 };
const MALFORMADA = { version: 7, tipo: "escenario", paginas: 5 };
const ERRORES: Record<"red" | "servidor" | "autenticacion", BackendError> = {
  red: { tipo: "red", mensaje: "sin red", causa: new TypeError("Failed to fetch") },
  servidor: { tipo: "servidor", mensaje: "HTTP 500", status: 500 },
  autenticacion: { tipo: "autenticacion", mensaje: "HTTP 401", status: 401 },
};

describe("ContentUpdateWatcher", () => {
  let scheduler: FakeScheduler;
  let backend: BackendFalso;
  let watcher: ContentUpdateWatcher;
  let cambios: Array<[unknown, boolean]>;
  let errores: BackendError[];

  beforeEach(() => {
    scheduler = new FakeScheduler();
    backend = new BackendFalso();
    watcher = new ContentUpdateWatcher(backend, scheduler, "tok-1", INTERVALO);
    cambios = [];
    errores = [];
    watcher.onChanged((respuesta, reencolar) => {
      cambios.push([respuesta, reencolar]);
    });
    watcher.onError((error) => {
      errores.push(error);
    });
  });

  const tokensPedidos = () => backend.fetchAssignedContent.mock.calls.map(([token]) => token);
  const consultas = () => backend.fetchAssignedContent.mock.calls.length;

  /** Starts the watcher and settles its first check with the answer. */
  async function arrancarCon(respuesta: unknown) {
    watcher.start();
    await backend.responder(respuesta);
  }

  async function siguienteChequeo(): Promise<void> {
    await scheduler.avanzar(INTERVALO);
  }

  it("checks at once with the token and then every interval; the first answer notifies nobody", async () => {
    await arrancarCon(A);
    expect(tokensPedidos()).toEqual(["tok-1"]);
    expect(cambios).toEqual([]);

    await scheduler.avanzar(INTERVALO - 1);
    expect(consultas()).toBe(1);
    await scheduler.avanzar(1);
    expect(tokensPedidos()).toEqual(["tok-1", "tok-1"]);
  });

  it.each([
    ["the same answer", A, []],
    ["only a display setting", A_BRILLO, [[A_BRILLO, false]]],
    ["a new version", B, [[B, true]]],
  ])("after the baseline, notifies for %s accordingly", async (_caso, nueva, esperado) => {
    await arrancarCon(A);
    await siguienteChequeo();
    await backend.responder(nueva);

    expect(cambios).toEqual(esperado);
    if (esperado.length > 0) expect(cambios[0]![0]).toBe(nueva);
  });

  it("compares each answer with the one before, not with the first", async () => {
    await arrancarCon(A);
    await siguienteChequeo();
    await backend.responder(B);
    await siguienteChequeo();
    await backend.responder(B);

    expect(cambios).toEqual([[B, true]]);
  });

  it("registers one periodic check when started twice", async () => {
    watcher.start();
    watcher.start();
    expect(consultas()).toBe(1);
    await backend.responder(A);

    await siguienteChequeo();
    expect(consultas()).toBe(2);
    expect(scheduler.pendientes).toBe(1);
  });

  it("drops ticks and forced checks that arrive while a check awaits the backend", async () => {
    watcher.start();
    await siguienteChequeo();
    watcher.forzarChequeo();
    await watcher.check();
    expect(consultas()).toBe(1);

    await backend.responder(A);
    watcher.forzarChequeo();
    expect(consultas()).toBe(2);
    await backend.responder(B);
    expect(cambios).toEqual([[B, true]]);
  });

  it("stops ticking on stop, lets a running check finish and keeps the baseline", async () => {
    await arrancarCon(A);
    await siguienteChequeo();
    watcher.stop();
    await backend.responder(A_BRILLO);
    expect(cambios).toEqual([[A_BRILLO, false]]);

    await scheduler.avanzar(5 * INTERVALO);
    expect(consultas()).toBe(2);

    watcher.forzarChequeo();
    await backend.responder(B);
    expect(cambios).toEqual([
      [A_BRILLO, false],
      [B, true],
    ]);
  });

  it("keeps quiet about network errors and keeps the baseline", async () => {
    await arrancarCon(A);
    await siguienteChequeo();
    await backend.fallar(ERRORES.red);
    expect(errores).toEqual([]);
    expect(cambios).toEqual([]);

    await siguienteChequeo();
    await backend.responder(A_BRILLO);
    expect(cambios).toEqual([[A_BRILLO, false]]);
  });

  it.each([["servidor" as const], ["autenticacion" as const]])(
    "hands a %s error to the error listeners once and keeps the baseline",
    async (tipo) => {
      await arrancarCon(A);
      await siguienteChequeo();
      await backend.fallar(ERRORES[tipo]);
      expect(errores).toHaveLength(1);
      expect(errores[0]).toBe(ERRORES[tipo]);
      expect(cambios).toEqual([]);

      await siguienteChequeo();
      await backend.responder(A_BRILLO);
      expect(cambios).toEqual([[A_BRILLO, false]]);
    },
  );

  it("hands an error listener a server error for a failure that is no backend record", async () => {
    watcher.start();
    await backend.fallar(new Error("inesperado"));
    expect(errores).toEqual([{ tipo: "servidor", mensaje: "inesperado" }]);
  });

  it("skips a malformed answer: it neither notifies nor becomes the baseline", async () => {
    await arrancarCon(MALFORMADA);
    await siguienteChequeo();
    await backend.responder(A);
    expect(cambios).toEqual([]);

    await siguienteChequeo();
    await backend.responder(MALFORMADA);
    await siguienteChequeo();
    await backend.responder(A_BRILLO);
    expect(cambios).toEqual([[A_BRILLO, false]]);
    expect(errores).toEqual([]);
  });

  it("calls listeners in order, past failing ones, until they unsubscribe", async () => {
    const llamadas: string[] = [];
    const otro = new ContentUpdateWatcher(backend, scheduler, "tok-2");
    otro.onChanged(() => {
      throw new Error("falla");
    });
    otro.onChanged(() => Promise.reject(new Error("falla")));
    const quitar = otro.onChanged((_respuesta, reencolar) => {
      llamadas.push(`primero ${reencolar}`);
    });
    otro.onChanged(() => {
      llamadas.push("segundo");
    });
    otro.onError(() => {
      throw new Error("falla");
    });
    otro.onError((error) => {
      llamadas.push(`error ${error.tipo}`);
    });

    otro.start();
    await backend.responder(A);
    await scheduler.avanzar(INTERVALO);
    await backend.responder(B);
    quitar();
    await scheduler.avanzar(INTERVALO);
    await backend.fallar(ERRORES.servidor);
    await scheduler.avanzar(INTERVALO);
    await backend.responder(A);

    expect(tokensPedidos()).toEqual(["tok-2", "tok-2", "tok-2", "tok-2"]);
    expect(llamadas).toEqual(["primero true", "segundo", "error servidor", "segundo"]);
  });
});
