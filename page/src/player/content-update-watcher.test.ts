import { beforeEach, describe, expect, it } from "vitest";
import type { BackendError } from "../session/backend-error";
import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import { FakeBackend } from "../testing/player-machine-fixture";
import { ContentUpdateWatcher } from "./content-update-watcher";

const INTERVAL = 60_000;
const A = { version: 7, items: [{ mulUuid: "a", orden: 0, duracionSeg: 10 }], brillo: 80 };
const TO_BRIGHTNESS = { ...A, brillo: 60 };
const B = { ...A, version: 8 };
const MALFORMED = { version: 7, tipo: "escenario", paginas: 5 };
const ERRORS: Record<"red" | "servidor" | "autenticacion", BackendError> = {
  red: { tipo: "red", mensaje: "sin red", causa: new TypeError("Failed to fetch") },
  servidor: { tipo: "servidor", mensaje: "HTTP 500", status: 500 },
  autenticacion: { tipo: "autenticacion", mensaje: "HTTP 401", status: 401 },
};

describe("ContentUpdateWatcher", () => {
  let scheduler: FakeScheduler;
  let backend: FakeBackend;
  let watcher: ContentUpdateWatcher;
  let changes: Array<[unknown, boolean]>;
  let errors: BackendError[];

  beforeEach(() => {
    scheduler = new FakeScheduler();
    backend = new FakeBackend();
    watcher = new ContentUpdateWatcher(backend, scheduler, "tok-1", INTERVAL);
    changes = [];
    errors = [];
    watcher.onChanged((response, requeue) => {
      changes.push([response, requeue]);
    });
    watcher.onError((error) => {
      errors.push(error);
    });
  });

  const requestedTokens = () => backend.fetchAssignedContent.mock.calls.map(([token]) => token);
  const queries = () => backend.fetchAssignedContent.mock.calls.length;

  /** Starts the watcher and settles its first check with the answer. */
  async function startWith(response: unknown) {
    watcher.start();
    await backend.answer(response);
  }

  async function nextCheck(): Promise<void> {
    await scheduler.advance(INTERVAL);
  }

  it("checks at once with the token and then every interval; the first answer notifies nobody", async () => {
    await startWith(A);
    expect(requestedTokens()).toEqual(["tok-1"]);
    expect(changes).toEqual([]);

    await scheduler.advance(INTERVAL - 1);
    expect(queries()).toBe(1);
    await scheduler.advance(1);
    expect(requestedTokens()).toEqual(["tok-1", "tok-1"]);
  });

  it.each([
    ["the same answer", A, []],
    ["only a display setting", TO_BRIGHTNESS, [[TO_BRIGHTNESS, false]]],
    ["a new version", B, [[B, true]]],
  ])("after the baseline, notifies for %s accordingly", async (_testCase, latest, expected) => {
    await startWith(A);
    await nextCheck();
    await backend.answer(latest);

    expect(changes).toEqual(expected);
    if (expected.length > 0) expect(changes[0]![0]).toBe(latest);
  });

  it.each([
    ["the same answer", A, []],
    ["a new version", B, [[B, true]]],
  ])("with an adopted baseline, the first answer is compared: %s", async (_c, first, expected) => {
    watcher.adoptBaseline(A);
    await startWith(first);
    expect(changes).toEqual(expected);
  });

  it("adopts no baseline over an answer of the backend, nor a malformed one", async () => {
    await startWith(A);
    watcher.adoptBaseline(B);
    await nextCheck();
    await backend.answer(A);
    expect(changes).toEqual([]);

    const fresh = new ContentUpdateWatcher(backend, scheduler, "tok-1", INTERVAL);
    fresh.onChanged((response, requeue) => {
      changes.push([response, requeue]);
    });
    fresh.adoptBaseline(MALFORMED);
    fresh.start();
    await backend.answer(B);
    expect(changes).toEqual([]);
  });

  it("compares each answer with the one before, not with the first", async () => {
    await startWith(A);
    await nextCheck();
    await backend.answer(B);
    await nextCheck();
    await backend.answer(B);

    expect(changes).toEqual([[B, true]]);
  });

  it("registers one periodic check when started twice", async () => {
    watcher.start();
    watcher.start();
    expect(queries()).toBe(1);
    await backend.answer(A);

    await nextCheck();
    expect(queries()).toBe(2);
    expect(scheduler.pending).toBe(1);
  });

  it("drops ticks and forced checks that arrive while a check awaits the backend", async () => {
    watcher.start();
    await nextCheck();
    watcher.forzarChequeo();
    await watcher.check();
    expect(queries()).toBe(1);

    await backend.answer(A);
    watcher.forzarChequeo();
    expect(queries()).toBe(2);
    await backend.answer(B);
    expect(changes).toEqual([[B, true]]);
  });

  it("stops ticking on stop, lets a running check finish and keeps the baseline", async () => {
    await startWith(A);
    await nextCheck();
    watcher.stop();
    await backend.answer(TO_BRIGHTNESS);
    expect(changes).toEqual([[TO_BRIGHTNESS, false]]);

    await scheduler.advance(5 * INTERVAL);
    expect(queries()).toBe(2);

    watcher.forzarChequeo();
    await backend.answer(B);
    expect(changes).toEqual([
      [TO_BRIGHTNESS, false],
      [B, true],
    ]);
  });

  it("keeps quiet about network errors and keeps the baseline", async () => {
    await startWith(A);
    await nextCheck();
    await backend.fail(ERRORS.red);
    expect(errors).toEqual([]);
    expect(changes).toEqual([]);

    await nextCheck();
    await backend.answer(TO_BRIGHTNESS);
    expect(changes).toEqual([[TO_BRIGHTNESS, false]]);
  });

  it.each([["servidor" as const], ["autenticacion" as const]])(
    "hands a %s error to the error listeners once and keeps the baseline",
    async (tipo) => {
      await startWith(A);
      await nextCheck();
      await backend.fail(ERRORS[tipo]);
      expect(errors).toHaveLength(1);
      expect(errors[0]).toBe(ERRORS[tipo]);
      expect(changes).toEqual([]);

      await nextCheck();
      await backend.answer(TO_BRIGHTNESS);
      expect(changes).toEqual([[TO_BRIGHTNESS, false]]);
    },
  );

  it("hands an error listener a server error for a failure that is no backend record", async () => {
    watcher.start();
    await backend.fail(new Error("inesperado"));
    expect(errors).toEqual([{ tipo: "servidor", mensaje: "inesperado" }]);
  });

  it("skips a malformed answer: it neither notifies nor becomes the baseline", async () => {
    await startWith(MALFORMED);
    await nextCheck();
    await backend.answer(A);
    expect(changes).toEqual([]);

    await nextCheck();
    await backend.answer(MALFORMED);
    await nextCheck();
    await backend.answer(TO_BRIGHTNESS);
    expect(changes).toEqual([[TO_BRIGHTNESS, false]]);
    expect(errors).toEqual([]);
  });

  it("calls listeners in order, past failing ones, until they unsubscribe", async () => {
    const calls: string[] = [];
    const other = new ContentUpdateWatcher(backend, scheduler, "tok-2");
    other.onChanged(() => {
      throw new Error("falla");
    });
    other.onChanged(() => Promise.reject(new Error("falla")));
    const remove = other.onChanged((_response, requeue) => {
      calls.push(`primero ${requeue}`);
    });
    other.onChanged(() => {
      calls.push("segundo");
    });
    other.onError(() => {
      throw new Error("falla");
    });
    other.onError((error) => {
      calls.push(`error ${error.tipo}`);
    });

    other.start();
    await backend.answer(A);
    await scheduler.advance(INTERVAL);
    await backend.answer(B);
    remove();
    await scheduler.advance(INTERVAL);
    await backend.fail(ERRORS.servidor);
    await scheduler.advance(INTERVAL);
    await backend.answer(A);

    expect(requestedTokens()).toEqual(["tok-2", "tok-2", "tok-2", "tok-2"]);
    expect(calls).toEqual(["primero true", "segundo", "error servidor", "segundo"]);
  });
});
