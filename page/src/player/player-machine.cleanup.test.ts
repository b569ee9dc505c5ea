import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LAST_CONTENT_KEY,
  bytesOf,
  list,
  mountPlayer,
  lastKnown,
  type PlayerMount,
} from "../testing/player-machine-fixture";

const keys = (t: PlayerMount) => [...t.store.keys()].sort();
const kept = (t: PlayerMount, call = 0) =>
  [...(t.platform.removeUnusedMedia.mock.calls[call]?.[0] ?? [])].sort();

describe("PlayerMachine clean-up of the content store", () => {
  afterEach(() => vi.restoreAllMocks());

  it("runs once per content load, when every file of the new queue is stored", async () => {
    const t = mountPlayer({ old: bytesOf("old") });
    t.downloads.modes.set("c", "hang");
    await t.startWith(list(["a", "b", "c"]));
    expect(t.state().fase).toBe("reproduciendo");
    expect(t.platform.removeUnusedMedia).not.toHaveBeenCalled();

    t.downloads.all("c")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(kept(t)).toEqual(["a", "b", "c"]);
    expect(keys(t)).toEqual(["a", "b", "c", LAST_CONTENT_KEY]);

    // Playing on stores nothing new and cleans nothing more.
    await t.machine.itemTermino();
    await t.machine.itemTermino();
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(1);
  });

  it("is not held back by a file the store refused, which gets another try after it", async () => {
    const t = mountPlayer({ old: bytesOf("old") });
    t.downloads.modes.set("b", "unstorable");
    await t.startWith(list(["a", "b"]));
    // b plays from its own address; the clean-up ran all the same and made room.
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(keys(t)).toEqual(["a", LAST_CONTENT_KEY]);

    t.downloads.modes.set("b", "ok");
    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    expect(t.downloads.all("b")).toHaveLength(2);
    expect(keys(t)).toEqual(["a", "b", LAST_CONTENT_KEY]);
  });

  it("after a content change keeps the new queue and the last-known content only", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b"]));
    expect(keys(t)).toEqual(["a", "b", LAST_CONTENT_KEY]);

    await t.watcher.emit(list(["b", "c"]), true);
    await t.backend.answer(list(["b", "c"]));
    await t.scheduler.advance(0);
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(2);
    expect(kept(t, 1)).toEqual(["b", "c"]);
    expect(keys(t)).toEqual(["b", "c", LAST_CONTENT_KEY]);
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
  });

  it("keeps the files of the last-known content when the new one could not be saved", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a"]));
    t.platform.saveToDisk.mockImplementation((key, bytes) => {
      if (key === LAST_CONTENT_KEY) return Promise.reject(new Error("No space left on device"));
      t.store.set(key, bytes);
      return Promise.resolve();
    });

    await t.watcher.emit(list(["b"]), true);
    await t.backend.answer(list(["b"]));
    await t.scheduler.advance(0);
    expect(kept(t, 1)).toEqual(["a", "b"]);
    expect(keys(t)).toEqual(["a", "b", LAST_CONTENT_KEY]);
  });

  it("is not held back by an entry the player gave up on", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a", "b"]));
    expect(t.platform.removeUnusedMedia).not.toHaveBeenCalled();

    await t.scheduler.advance(15_000);
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(kept(t)).toEqual(["a", "b"]);
  });

  it("cleans everything but the last-known content when no content is assigned", async () => {
    const t = mountPlayer(lastKnown(list(["a"])));
    t.store.set("a", bytesOf("a"));
    await t.startWith(list([]));
    await t.scheduler.advance(0);
    expect(t.state().fase).toBe("sin_contenido");
    expect(kept(t)).toEqual([]);
    expect(keys(t)).toEqual([LAST_CONTENT_KEY]);
  });

  it("skips the clean-up of a load that a newer one replaced", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b"]));

    await t.watcher.emit(list(["c"]), true);
    // The old load's last file arrives while the new load fetches: no clean-up for it.
    t.downloads.all("b")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.platform.removeUnusedMedia).not.toHaveBeenCalled();

    await t.backend.answer(list(["c"]));
    await t.scheduler.advance(0);
    expect(t.platform.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(kept(t)).toEqual(["c"]);
  });

  it("logs a failed clean-up and plays on", async () => {
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const t = mountPlayer();
    const failure = new Error("Permission denied (os error 13)");
    t.platform.removeUnusedMedia.mockRejectedValue(failure);
    await t.startWith(list(["a", "b"]));
    await t.scheduler.advance(0);
    expect(warning).toHaveBeenCalledWith("Falló limpiarAlmacen:", failure);
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
  });
});
