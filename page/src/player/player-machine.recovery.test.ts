import { afterEach, describe, expect, it, vi } from "vitest";
import { queueFingerprint } from "./change-detection";
import type { PlayerMachine } from "./player-machine";
import {
  SCREEN_RECOVERY_KEY,
  ScreenRecovery,
  encodeScreenRecord,
  parseScreenRecord,
  type EntryRef,
  type HungEntry,
  type PageRecovery,
} from "./screen-recovery";
import { fakePlatform, list, mountPlayer, scene } from "../testing/player-machine-fixture";

interface Recorded {
  onScreen?: EntryRef | null;
  hung?: HungEntry[];
}

/**
 * A player started on `response` by a page that the host loaded for `reason`, with the record a
 * previous page left for the same content.
 */
async function recoveredPlayer(
  response: unknown,
  recorded: Recorded,
  reason: PageRecovery | null = null,
) {
  const record = {
    content: queueFingerprint(response),
    onScreen: recorded.onScreen ?? null,
    hung: recorded.hung ?? [],
  };
  const disk = fakePlatform({ [SCREEN_RECOVERY_KEY]: encodeScreenRecord(record) });
  const reload = vi.fn();
  const console = { log: vi.fn(), warn: vi.fn() };
  const recovery = new ScreenRecovery({ store: disk.platform, reloadForMemory: reload, console });
  await recovery.restore(reason);
  const t = mountPlayer({}, { screenRecovery: recovery });
  const prepared: Array<string | null> = [];
  t.machine.onNextPrepared((entry) => prepared.push(entry?.id ?? null));
  const { startup } = await t.startWith(response);
  const stored = () => parseScreenRecord(disk.store.get(SCREEN_RECOVERY_KEY)!);
  return { t, disk, reload, recovery, prepared, startup, stored, console };
}

const hung = (id: string, position: number, times = 1): HungEntry => ({
  id,
  position,
  reason: "hang",
  times,
});

const playing = (machine: PlayerMachine) => {
  const { fase, cola, indice } = machine.getState();
  return fase === "reproduciendo" ? cola[indice]?.id : `${fase}`;
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("PlayerMachine after the page was reloaded", () => {
  it("goes on after the entry that hung, skips it in every loop and never prepares it", async () => {
    const { t, prepared } = await recoveredPlayer(
      list(["a", "b", "c"]),
      { onScreen: { id: "b", position: 1 } },
      "hang",
    );
    const shown = [playing(t.machine)];
    for (let i = 0; i < 4; i += 1) {
      await t.machine.itemTermino();
      shown.push(playing(t.machine));
    }
    expect(shown).toEqual(["c", "a", "c", "a", "c"]);
    expect(prepared.filter((id) => id !== null)).not.toContain("b");
    expect(t.downloads.all("b")).toEqual([]);
  });

  it("brings a hung entry back once a content change builds a new queue", async () => {
    const { t, stored } = await recoveredPlayer(list(["a", "b"]), { hung: [hung("b", 1)] });
    expect(playing(t.machine)).toBe("a");

    const changed = list(["a", "b"], { version: 2 });
    await t.watcher.emit(changed, true);
    await t.backend.answer(changed);
    await t.machine.itemTermino();
    expect(playing(t.machine)).toBe("b");
    expect(stored()).toEqual({
      content: queueFingerprint(changed),
      onScreen: { id: "b", position: 1 },
      hung: [],
    });
  });

  it("resumes at the recorded entry after a memory reload, skipping nothing", async () => {
    const { t } = await recoveredPlayer(
      list(["a", "b", "c"]),
      { onScreen: { id: "b", position: 1 } },
      "memory",
    );
    const shown = [playing(t.machine)];
    for (let i = 0; i < 3; i += 1) {
      await t.machine.itemTermino();
      shown.push(playing(t.machine));
    }
    expect(shown).toEqual(["b", "c", "a", "b"]);
  });

  it("records each entry as it starts, before it is published", async () => {
    const { t, disk } = await recoveredPlayer(list(["a", "b"]), {});
    const order: string[] = [];
    disk.platform.saveToDisk.mockImplementation((_key, bytes) => {
      order.push(`recorded ${parseScreenRecord(bytes).onScreen?.id}`);
      return new Promise<void>(() => undefined);
    });
    t.machine.onStateChanged((state) => {
      if (state.fase === "reproduciendo") order.push(`shown ${state.cola[state.indice]?.id}`);
    });
    await t.machine.itemTermino();
    await t.machine.itemTermino();
    // A slow write does not hold back an entry that runs no frame.
    expect(order).toEqual(["recorded b", "shown b", "recorded a", "shown a"]);
  });

  it("shows an entry that runs a frame only once the host has the record", async () => {
    const response = {
      version: 1,
      items: [
        { mulUuid: "i", tipo: "imagen", path: "medios", key: "i" },
        { mulUuid: "h", tipo: "html", path: "medios", key: "h" },
      ],
    };
    const { t, disk } = await recoveredPlayer(response, {});
    let release = () => undefined as void;
    disk.platform.saveToDisk.mockImplementation(
      () => new Promise<void>((resolve) => (release = resolve)),
    );
    const ending = t.machine.itemTermino();
    await t.scheduler.advance(0);
    expect(t.machine.getState()).toMatchObject({ fase: "descargando", indice: 1 });

    release();
    await ending;
    expect(playing(t.machine)).toBe("h");
  });
});

describe("PlayerMachine when every entry is skipped", () => {
  it.each([
    [1, 5_000],
    [2, 10_000],
    [4, 30_000],
  ])(
    "waits before trying an entry that took the page down %i times: %i ms",
    async (times, waitMs) => {
      const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
      const { t, startup } = await recoveredPlayer(list(["a"]), { hung: [hung("a", 0, times)] });
      expect(playing(t.machine)).toBe("descargando");
      expect(log).toHaveBeenCalledWith(
        `[debug] todas las entradas se saltan: la entrada 1, que colgó o hizo caer la página, se intenta tras ${waitMs / 1000} s`,
      );
      await t.scheduler.advance(waitMs - 1);
      expect(t.downloads.all("a")).toEqual([]);
      await t.scheduler.advance(1);
      await startup;
      expect(playing(t.machine)).toBe("a");

      // Every attempt waits, not only the first of the page.
      const ending = t.machine.itemTermino();
      await t.scheduler.advance(waitMs - 1);
      expect(playing(t.machine)).toBe("descargando");
      await t.scheduler.advance(1);
      await ending;
      expect(playing(t.machine)).toBe("a");
    },
  );

  it("stops waiting once a content change builds a new queue", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { t } = await recoveredPlayer(list(["a", "b"]), {
      hung: [hung("a", 0, 4), hung("b", 1, 4)],
    });
    expect(playing(t.machine)).toBe("descargando");
    const changed = list(["a", "b"], { version: 2 });
    await t.watcher.emit(changed, true);
    await t.backend.answer(changed);
    expect(playing(t.machine)).toBe("a");
    await t.scheduler.advance(30_000);
    expect(t.downloads.all("a")).toHaveLength(1);
  });
});

describe("PlayerMachine with a memory reload due", () => {
  const scenes = scene([
    { orden: 0, media: ["m0"] },
    { orden: 1, media: ["m1"] },
    { orden: 2, media: ["m2"] },
  ]);
  it.each<[string, unknown, (machine: PlayerMachine) => Promise<void>, EntryRef, boolean]>([
    [
      "an item that played",
      list(["a", "b", "c"]),
      (machine) => machine.itemTermino("played"),
      { id: "b", position: 1 },
      true,
    ],
    [
      "an item that failed",
      list(["a", "b", "c"]),
      (machine) => machine.itemTermino("failed"),
      { id: "b", position: 1 },
      false,
    ],
    [
      "a page jump",
      scenes,
      (machine) => machine.saltarAPagina(2),
      { id: "pagina-2", position: 2 },
      true,
    ],
  ])(
    "reloads at the end of %s, once its proof of play is kept, to resume at what comes next",
    async (_, response, end, resumeAt, reports) => {
      const { t, reload, recovery, stored } = await recoveredPlayer(response, {});
      let kept = () => undefined as void;
      t.backend.reportPlayback.mockImplementation(
        () => new Promise<void>((resolve) => (kept = resolve)),
      );
      recovery.memoryHigh({ usedMiB: 900, ceilingMiB: 800 });
      const published = t.states.length;

      const ending = end(t.machine);
      await t.scheduler.advance(0);
      expect(t.backend.reportPlayback).toHaveBeenCalledTimes(reports ? 1 : 0);
      if (reports) {
        expect(reload).not.toHaveBeenCalled();
        kept();
      }
      await ending;
      expect(reload).toHaveBeenCalledTimes(1);
      expect(stored().onScreen).toEqual(resumeAt);
      // The page is going: the player moves on to nothing.
      expect(t.states).toHaveLength(published);
    },
  );

  it("plays on when the page cannot reload", async () => {
    const { t, reload, recovery } = await recoveredPlayer(list(["a", "b"]), {});
    reload.mockImplementation(() => {
      throw new Error("navegación bloqueada");
    });
    recovery.memoryHigh(null);
    await t.machine.itemTermino();
    expect(playing(t.machine)).toBe("b");
  });
});
