import { afterEach, describe, expect, it, vi } from "vitest";
import { isoText } from "../common/iso-time";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  LAST_CONTENT_KEY,
  AUTH_ERROR,
  NETWORK_ERROR,
  TOKEN,
  bytesOf,
  scene,
  list,
  mountPlayer,
  lastKnown,
} from "../testing/player-machine-fixture";
import { DEFAULT_VIEW_SETTINGS, normalizarContenido, type QueueItem } from "./content-model";
import {
  ItemTimeoutError,
  settingsWithFallback,
  withTimeLimit,
  decideAdvance,
  playbackEvents,
  preparationLimitMs,
  retryDelayMs,
  nextIndex,
  type ChronicCounters,
} from "./player-machine";

afterEach(() => {
  vi.restoreAllMocks();
});

function entry(response: unknown, i = 0): QueueItem {
  const found = normalizarContenido(response).items[i];
  if (!found) throw new Error(`the answer has no entry ${i}`);
  return found;
}

describe("preparation time limit", () => {
  it.each([
    [0, 360_000],
    [1, 360_000],
    [2, 660_000],
    [3, 960_000],
  ])("an entry with %i files gets %i ms", (files, limit) => {
    expect(preparationLimitMs(files)).toBe(limit);
  });

  it("fails with ItemTimeoutError naming the limit when the time passes first", async () => {
    const scheduler = new FakeScheduler();
    const result = withTimeLimit(new Promise<string>(() => undefined), 960_000, scheduler);
    const failure = expect(result).rejects.toSatisfy(
      (error) =>
        error instanceof ItemTimeoutError &&
        error.name === "ItemTimeoutError" &&
        error.message === "Procesamiento del item excedió el límite de 960000ms",
    );
    await scheduler.advance(959_999);
    await scheduler.advance(1);
    await failure;
  });

  it("settles like the work when it ends first, and clears its timer", async () => {
    const scheduler = new FakeScheduler();
    await expect(withTimeLimit(Promise.resolve("ready"), 1_000, scheduler)).resolves.toBe("ready");
    await expect(
      withTimeLimit(Promise.reject(new Error("roto")), 1_000, scheduler),
    ).rejects.toThrow("roto");
    expect(scheduler.pending).toBe(0);
  });
});

describe("retry delay", () => {
  it.each([
    [0, 5_000],
    [1, 5_000],
    [2, 10_000],
    [3, 20_000],
    [4, 30_000],
    [9, 30_000],
  ])("after %i failed attempts waits %i ms", (attempts, delay) => {
    expect(retryDelayMs(attempts)).toBe(delay);
  });
});

describe("next index", () => {
  it.each([
    ["the following one", 0, 3, [], 1],
    ["wrapping round", 2, 3, [], 0],
    ["past skipped ones", 0, 3, [1], 2],
    ["the current one as last candidate", 0, 3, [1, 2], 0],
    ["the plain next one when all are skipped", 1, 3, [0, 1, 2], 2],
    ["the same in a one-entry queue", 0, 1, [], 0],
    ["0 in an empty queue", 0, 0, [], 0],
  ])("takes %s", (_testCase, indice, length, skipped, next) => {
    expect(nextIndex(indice, length, new Set(skipped))).toBe(next);
  });
});

describe("chronic-failure bookkeeping", () => {
  it("marks advances chronic once every entry has been skipped two full rounds", () => {
    const all = new Set([0, 1, 2]);
    let counters: ChronicCounters = { advances: 0, rounds: 0 };
    let indice = 0;
    const chronic: boolean[] = [];
    for (let i = 0; i < 8; i += 1) {
      const decision = decideAdvance(indice, 3, all, counters);
      counters = decision.counters;
      indice = decision.next;
      chronic.push(decision.chronic);
    }
    expect(chronic).toEqual([false, false, false, false, false, true, true, true]);
    expect(indice).toBe(2);
  });

  it("starts counting again when the queue is not all skipped", () => {
    const decision = decideAdvance(0, 3, new Set([0, 1]), { advances: 2, rounds: 5 });
    expect(decision).toEqual({
      next: 2,
      counters: { advances: 0, rounds: 0 },
      chronic: false,
    });
  });
});

describe("playback events", () => {
  const inicio = Date.UTC(2026, 0, 1, 10, 0, 0);
  const imageEntry = entry(list(["a"]));

  it.each([
    [12_400, 12],
    [12_600, 13],
    [400, 0],
    [-3_000, 0],
  ])("a showing of %i ms lasts %i s", (durationMs, seconds) => {
    expect(playbackEvents(imageEntry, isoText(inicio), inicio + durationMs)).toEqual([
      {
        mulUuid: "a",
        inicio: isoText(inicio),
        fin: isoText(inicio + durationMs),
        duracionSeg: seconds,
      },
    ]);
  });

  it("takes the report time as the start when the start is unknown", () => {
    expect(playbackEvents(imageEntry, null, inicio)).toEqual([
      { mulUuid: "a", inicio: isoText(inicio), fin: isoText(inicio), duracionSeg: 0 },
    ]);
  });

  it("gives one event per distinct media of a page, in widget order", () => {
    const page = entry(scene([{ orden: 0, media: ["A", "B", "A"] }]));
    const eventos = playbackEvents(page, isoText(inicio), inicio + 5_000);
    expect(eventos.map((e) => e.mulUuid)).toEqual(["A", "B"]);
    expect(new Set(eventos.map((e) => `${e.inicio} ${e.fin} ${e.duracionSeg}`)).size).toBe(1);
  });

  it("gives none for a page without media", () => {
    expect(playbackEvents(entry(scene([{ orden: 0 }])), null, inicio)).toEqual([]);
  });
});

describe("display settings of a change", () => {
  it("takes the answer's values and keeps the current ones it lacks or nulls", () => {
    const current = { ...DEFAULT_VIEW_SETTINGS, transicionMs: 900, orientacion: "vertical_90" };
    expect(
      settingsWithFallback(
        { transicion: "slide", transicionMs: null, mostrarBadgeVersion: true },
        current,
      ),
    ).toEqual({ ...current, transicion: "slide", mostrarBadgeVersion: true });
  });
});

describe("PlayerMachine start", () => {
  it("fetches, stores the answer, reports the sync and plays the first entry", async () => {
    const t = mountPlayer();
    const response = list(["a", "b"], { version: 7, transicion: "zoom" });
    const { startup } = await t.startWith(response);
    await startup;

    expect(t.summaries()).toEqual(["pidiendo_contenido:-", "descargando:a", "reproduciendo:a"]);
    expect(t.state()).toMatchObject({
      transicion: "zoom",
      indice: 0,
      inicioReproduccion: isoText(t.scheduler.clock()),
    });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledWith(TOKEN);
    expect(t.store.get(LAST_CONTENT_KEY)).toEqual(bytesOf(JSON.stringify(response)));
    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 7, true]]);
    expect(t.platform.enterKiosk).toHaveBeenCalledTimes(1);
    expect(t.watcher.start).toHaveBeenCalledTimes(1);
    expect(t.watcher.subscribed).toBe(1);
    expect(t.platform.preventSleep.mock.calls).toEqual([[true]]);
  });

  it("acts only once", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a"]));
    await t.machine.start();
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
    expect(t.watcher.start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a number", 7, [[TOKEN, 7, true]]],
    ["a text", "7", [[TOKEN, "7", true]]],
    ["null", null, []],
    ["absent", undefined, []],
  ])("reports the sync for a version that is %s only when there is one", async (_c, v, calls) => {
    const t = mountPlayer();
    await t.startWith({ ...list(["a"]), version: v });
    expect(t.backend.reportSync.mock.calls).toEqual(calls);
  });

  it("plays on when the sync report and the kiosk request fail", async () => {
    const t = mountPlayer();
    t.backend.reportSync.mockRejectedValue({ tipo: "servidor", mensaje: "x", status: 500 });
    t.platform.enterKiosk.mockRejectedValue("no kiosk");
    const { startup } = await t.startWith(list(["a"]));
    await expect(startup).resolves.toBeUndefined();
    expect(t.state().fase).toBe("reproduciendo");
  });

  it("offline with a stored answer of version 5: plays it and reports version 5", async () => {
    const t = mountPlayer(lastKnown(list(["a"], { version: 5, orientacion: "x" })));
    const startup = t.machine.start();
    await t.backend.fail(NETWORK_ERROR);
    await startup;

    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 5, true]]);
    expect(t.summaries()).toEqual(["pidiendo_contenido:-", "descargando:a", "reproduciendo:a"]);
    expect(t.state().orientacion).toBe("x");
    expect(t.platform.saveToDisk).not.toHaveBeenCalledWith(LAST_CONTENT_KEY, expect.anything());
  });

  it("compares the backend's next answer with the stored one it plays offline, not online", async () => {
    const stored = list(["a"], { version: 5 });
    const offline = mountPlayer(lastKnown(stored));
    const startup = offline.machine.start();
    await offline.backend.fail(NETWORK_ERROR);
    await startup;
    expect(offline.watcher.adoptBaseline.mock.calls).toEqual([[stored]]);

    const online = mountPlayer(lastKnown(stored));
    await online.startWith(list(["b"], { version: 6 }));
    expect(online.watcher.adoptBaseline).not.toHaveBeenCalled();
  });

  it("offline with nothing stored: no content, previous settings, sleep released", async () => {
    const t = mountPlayer();
    const startup = t.machine.start();
    await t.backend.fail(NETWORK_ERROR);
    await startup;

    expect(t.summaries()).toEqual(["pidiendo_contenido:-", "sin_contenido:-"]);
    expect(t.state()).toMatchObject({ ...DEFAULT_VIEW_SETTINGS, cola: [], indice: 0 });
    expect(t.platform.preventSleep.mock.calls).toEqual([[false]]);
    expect(t.backend.reportSync).not.toHaveBeenCalled();

    // Only a change that needs a new queue brings it back to fetching.
    await t.watcher.emit(list([], { transicion: "slide" }), false);
    expect(t.state().fase).toBe("sin_contenido");
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
    await t.watcher.emit(list(["a"]), true);
    expect(t.state().fase).toBe("pidiendo_contenido");
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a server failure", () => ({ tipo: "servidor", mensaje: "Error de servidor.", status: 500 })],
    ["an answer that cannot be normalised", () => ({ version: 9, items: [null] })],
  ])("falls back to the stored answer after %s", async (testCase, value) => {
    const t = mountPlayer(lastKnown(list(["guardado"], { version: 4 })));
    const startup = t.machine.start();
    if (testCase === "a server failure") await t.backend.fail(value());
    else await t.backend.answer(value());
    await startup;

    expect(t.summaries().at(-1)).toBe("reproduciendo:guardado");
    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 4, true]]);
    expect(t.platform.saveToDisk).not.toHaveBeenCalledWith(LAST_CONTENT_KEY, expect.anything());
  });

  it.each([
    ["text that is not JSON", bytesOf("{roto")],
    ["an answer with a null item", bytesOf(JSON.stringify({ items: [null] }))],
  ])("fails the start when the stored answer is %s", async (_testCase, saved) => {
    const t = mountPlayer({ [LAST_CONTENT_KEY]: saved });
    const startup = t.machine.start();
    const failure = expect(startup).rejects.toBeDefined();
    await t.backend.fail(NETWORK_ERROR);
    await failure;
    expect(t.summaries()).toEqual(["pidiendo_contenido:-"]);
  });

  it("stops on a refused token: one stopped state, watcher stopped, sleep released", async () => {
    const t = mountPlayer(lastKnown(list(["a"])));
    const startup = t.machine.start();
    await t.backend.fail(AUTH_ERROR);
    await startup;

    expect(t.summaries()).toEqual(["pidiendo_contenido:-", "detenido:-"]);
    expect(t.watcher.stop).toHaveBeenCalledTimes(1);
    expect(t.watcher.subscribed).toBe(0);
    expect(t.platform.preventSleep.mock.calls).toEqual([[false]]);
    expect(t.platform.loadFromDisk).not.toHaveBeenCalled();
    expect(t.backend.reportSync).not.toHaveBeenCalled();

    await t.machine.detenerPorPerdidaAutorizacion();
    expect(t.states).toHaveLength(2);
  });
});
