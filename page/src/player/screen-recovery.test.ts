import { describe, expect, it, vi } from "vitest";
import type { Bytes } from "./download";
import { normalizarContenido, type QueueItem } from "./content-model";
import { queueFingerprint } from "./change-detection";
import { list, scene } from "../testing/player-machine-fixture";
import {
  SCREEN_RECOVERY_KEY,
  ScreenRecovery,
  parseScreenRecord,
  runsFrames,
  type PageRecovery,
  type ScreenRecord,
} from "./screen-recovery";

const encoder = new TextEncoder();

/** A content store over a map, shared by the pages of one test as the host's disk is. */
function fakeStore(initial: Record<string, Bytes> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    saveToDisk: vi.fn((key: string, bytes: Bytes) => {
      values.set(key, bytes);
      return Promise.resolve();
    }),
    loadFromDisk: vi.fn((key: string) => Promise.resolve(values.get(key) ?? null)),
    stored(): ScreenRecord | null {
      const bytes = values.get(SCREEN_RECOVERY_KEY);
      return bytes === undefined ? null : parseScreenRecord(bytes);
    },
  };
}

function quietConsole() {
  return {
    log: vi.fn<(...data: unknown[]) => void>(),
    warn: vi.fn<(...data: unknown[]) => void>(),
  };
}

/** One page document's recovery over the shared store. */
function page(store: ReturnType<typeof fakeStore>, reloadForMemory = vi.fn()) {
  const console = quietConsole();
  const recovery = new ScreenRecovery({ store, reloadForMemory, console });
  const lines = () => console.log.mock.calls.map((call) => String(call[0]));
  return { recovery, console, lines, reloadForMemory };
}

const abc = list(["a", "b", "c"]);
const ABC = normalizarContenido(abc).items;
const ABC_PRINT = queueFingerprint(abc);

/** A page that loaded the queue and was showing the entry at `indice` when it went. */
async function pageShowing(
  store: ReturnType<typeof fakeStore>,
  indice: number,
  reason: PageRecovery | null = null,
) {
  const first = page(store);
  await first.recovery.restore(reason);
  first.recovery.queueLoaded(ABC_PRINT, ABC);
  await first.recovery.entryShown(indice, ABC[indice]!);
}

describe("ScreenRecovery across a reload", () => {
  it.each<[string, PageRecovery | null, Array<[number, number]>, number | null, string | null]>([
    [
      "a hang skips the entry on screen and starts after it",
      "hang",
      [[1, 1]],
      2,
      "colgó la página",
    ],
    ["a crash does the same", "crash", [[1, 1]], 2, "hizo caer la página"],
    ["a memory reload resumes at it", "memory", [], 1, "sigue en «Medio b»"],
    ["an ordinary start begins at the top", null, [], null, null],
  ])("%s", async (_, reason, hung, startAt, line) => {
    const store = fakeStore();
    await pageShowing(store, 1);

    const next = page(store);
    await next.recovery.restore(reason);
    const start = next.recovery.queueLoaded(ABC_PRINT, ABC);

    expect([...start.hung]).toEqual(hung);
    expect(start.startAt).toBe(startAt);
    if (line !== null) {
      expect(next.lines()).toEqual([expect.stringContaining(line)]);
      expect(next.lines()[0]).toContain("«Medio b» (entrada 2 de 3)");
    } else {
      expect(next.lines()).toEqual([]);
    }
    // Nothing is on screen until the new page shows something.
    expect(store.stored()?.onScreen).toBeNull();
  });

  it("keeps skipping a hung entry after ordinary restarts, and counts each time it hangs", async () => {
    const store = fakeStore();
    await pageShowing(store, 1);
    await page(store).recovery.restore("hang");
    const restarted = page(store);
    await restarted.recovery.restore(null);
    expect([...restarted.recovery.queueLoaded(ABC_PRINT, ABC).hung]).toEqual([[1, 1]]);

    await restarted.recovery.entryShown(1, ABC[1]!);
    const again = page(store);
    await again.recovery.restore("crash");
    expect([...again.recovery.queueLoaded(ABC_PRINT, ABC).hung]).toEqual([[1, 2]]);
    expect(again.lines()).toEqual([
      "[debug] se salta «Medio b» (entrada 2 de 3) hasta que cambie el contenido: hizo caer la página (2 veces)",
    ]);
  });

  it.each([
    ["another version", list(["a", "b", "c"], { version: 2 })],
    ["another playlist", list(["a", "x", "c"], { version: 1 })],
  ])("drops the hung entries once the content is %s", async (_, changed) => {
    const store = fakeStore();
    await pageShowing(store, 1);
    const next = page(store);
    await next.recovery.restore("hang");

    const cola = normalizarContenido(changed).items;
    expect(next.recovery.queueLoaded(queueFingerprint(changed), cola)).toEqual({
      hung: new Map(),
      startAt: null,
    });
    expect(next.lines()).toEqual([expect.stringContaining("el contenido cambió")]);
    await next.recovery.entryShown(0, cola[0]!);
    expect(store.stored()).toEqual({
      content: queueFingerprint(changed),
      onScreen: { id: "a", position: 0 },
      hung: [],
    });
  });

  it("drops the hung entries for a new queue within the same page, and takes the reload's start once", async () => {
    const store = fakeStore();
    await pageShowing(store, 0);
    const next = page(store);
    await next.recovery.restore("hang");
    expect(next.recovery.queueLoaded(ABC_PRINT, ABC).startAt).toBe(1);

    const other = list(["x"], { version: 2 });
    next.recovery.queueLoaded(queueFingerprint(other), normalizarContenido(other).items);
    expect(next.recovery.queueLoaded(ABC_PRINT, ABC)).toEqual({ hung: new Map(), startAt: null });
  });

  it("tells scene pages apart by their position", async () => {
    const response = scene([{ orden: 0 }, { orden: 1 }, { orden: 2 }]);
    const cola = normalizarContenido(response).items;
    const store = fakeStore();
    const first = page(store);
    await first.recovery.restore(null);
    first.recovery.queueLoaded(queueFingerprint(response), cola);
    await first.recovery.entryShown(2, cola[2]!);

    const next = page(store);
    await next.recovery.restore("hang");
    expect(next.recovery.queueLoaded(queueFingerprint(response), cola)).toEqual({
      hung: new Map([[2, 1]]),
      startAt: 0,
    });
    expect(next.lines()[0]).toContain("«página 2» (entrada 3 de 3)");
  });
});

describe("ScreenRecovery's stored record", () => {
  it.each<[string, string | Uint8Array<ArrayBuffer>]>([
    ["text that is not JSON", "{"],
    ["bytes that are not UTF-8", new Uint8Array([0x7b, 0xff, 0x7d])],
    ["a list", "[]"],
    ["content that is not a text", '{"content":1,"onScreen":null,"hung":[]}'],
    ["an on-screen entry without an id", '{"content":"c","onScreen":{"position":1},"hung":[]}'],
    [
      "a hung entry at a negative position",
      '{"content":"c","onScreen":null,"hung":[{"id":"b","position":-1,"reason":"hang","times":1}]}',
    ],
    [
      "a hung entry with an unknown reason",
      '{"content":"c","onScreen":null,"hung":[{"id":"b","position":1,"reason":"slow","times":1}]}',
    ],
    [
      "a hung entry that never hung",
      '{"content":"c","onScreen":null,"hung":[{"id":"b","position":1,"reason":"hang","times":0}]}',
    ],
  ])(
    "is ignored with a warning when it holds %s, and replaced by the next write",
    async (_, stored) => {
      const bytes = typeof stored === "string" ? encoder.encode(stored) : stored;
      const store = fakeStore({ [SCREEN_RECOVERY_KEY]: bytes });
      const next = page(store);

      await next.recovery.restore("hang");
      expect(next.console.warn).toHaveBeenCalledWith(
        "Falló leer registro de recuperación:",
        expect.any(Error),
      );
      expect(next.recovery.queueLoaded(ABC_PRINT, ABC)).toEqual({ hung: new Map(), startAt: null });
      await next.recovery.entryShown(0, ABC[0]!);
      expect(store.stored()).toEqual({
        content: ABC_PRINT,
        onScreen: { id: "a", position: 0 },
        hung: [],
      });
    },
  );

  it("is handed to the host before the start of an entry returns", async () => {
    const store = fakeStore();
    const { recovery } = page(store);
    await recovery.restore(null);
    recovery.queueLoaded(ABC_PRINT, ABC);

    const written = recovery.entryShown(2, ABC[2]!);
    expect(store.stored()?.onScreen).toEqual({ id: "c", position: 2 });
    await written;
  });

  it.each([
    ["fails", () => Promise.reject(new Error("disco lleno"))],
    [
      "throws",
      () => {
        throw new Error("disco lleno");
      },
    ],
  ])("lets the player go on when the host's save %s", async (_, save) => {
    const store = fakeStore();
    const { recovery, console } = page(store);
    await recovery.restore(null);
    recovery.queueLoaded(ABC_PRINT, ABC);
    store.saveToDisk.mockImplementation(save);

    await expect(recovery.entryShown(0, ABC[0]!)).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith(
      "Falló guardar registro de recuperación:",
      new Error("disco lleno"),
    );
  });
});

describe("ScreenRecovery's memory reload", () => {
  it("records the entry to resume at, then reloads once", async () => {
    const store = fakeStore();
    const events: string[] = [];
    const reload = vi.fn(() => events.push(`reload, record at ${store.stored()?.onScreen?.id}`));
    const { recovery, lines } = page(store, reload);
    await recovery.restore(null);
    recovery.queueLoaded(ABC_PRINT, ABC);

    expect(await recovery.reloadAt(2, ABC[2]!)).toBe(false);
    recovery.memoryHigh({ usedMiB: 1300, ceilingMiB: 1024 });
    expect(recovery.memoryReloadDue).toBe(true);
    expect(lines()).toEqual([expect.stringContaining("(1300 MiB de 1024 MiB)")]);

    expect(await recovery.reloadAt(2, ABC[2]!)).toBe(true);
    expect(events).toEqual(["reload, record at c"]);
    expect(lines()[1]).toBe(
      "[debug] recarga por memoria: la página vuelve en «Medio c» (entrada 3 de 3)",
    );
    expect(await recovery.reloadAt(0, ABC[0]!)).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("is honoured without figures, and answers false when the page cannot reload", async () => {
    const store = fakeStore();
    const { recovery, lines, console } = page(
      store,
      vi.fn(() => {
        throw new Error("navegación bloqueada");
      }),
    );
    await recovery.restore(null);
    recovery.queueLoaded(ABC_PRINT, ABC);
    recovery.memoryHigh(null);
    expect(lines()[0]).toContain("(sin cifras)");

    expect(await recovery.reloadAt(1, ABC[1]!)).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("Falló recargar la página:", expect.any(Error));
  });
});

describe("runsFrames", () => {
  const media = (tipo: string): QueueItem => ({
    id: "m",
    nombre: "m",
    tipo,
    ruta: "r",
    bucket: "b",
    path: "p",
    key: "k",
  });
  const pageWith = (...tipos: string[]): QueueItem => ({
    tipo: "escenario_pagina",
    id: "pagina-0",
    widgets: tipos.map((tipo) => ({ tipo })),
  });

  it.each<[string, QueueItem, boolean]>([
    ["an HTML item", media("html"), true],
    ["a web address item", media("url"), true],
    ["a video", media("video"), false],
    ["an image", media("imagen"), false],
    ["a page with a web widget", pageWith("texto", "web"), true],
    ["a page of text and images", pageWith("texto", "imagen", "video"), false],
  ])("%s: %s", (_, entry, expected) => {
    expect(runsFrames(entry)).toBe(expected);
  });
});
