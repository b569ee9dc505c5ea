import { afterEach, describe, expect, it, vi } from "vitest";
import type { QueueItem } from "./content-model";
import { list, mountPlayer } from "../testing/player-machine-fixture";

// The entry after the one on screen is announced once it plays from local URLs, so that the
// presentation can make it ready ahead of its turn; a null withdraws it once that no longer holds.

afterEach(() => {
  vi.restoreAllMocks();
});

function mountWithNext() {
  const t = mountPlayer();
  const nextOnes: Array<string | null> = [];
  t.machine.onNextPrepared((entry: QueueItem | null) => {
    nextOnes.push(entry === null ? null : `${entry.id} ${"rutaLocal" in entry ? "local" : "-"}`);
  });
  return { ...t, nextOnes };
}

async function changeOrStop(t: ReturnType<typeof mountWithNext>, what: string) {
  if (what === "change") await t.watcher.emit(list(["x"]), true);
  else await t.machine.detenerPorPerdidaAutorizacion();
}

describe("PlayerMachine next entry", () => {
  it("is announced with its local URL once its prefetch is done, and withdrawn as the next entry starts", async () => {
    const t = mountWithNext();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b", "c"]));
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
    expect(t.nextOnes).toEqual([]);

    t.downloads.all("b")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.nextOnes).toEqual(["b local"]);

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    expect(t.nextOnes).toEqual(["b local", null, "c local"]);
  });

  it("is the playing entry itself in a one-entry queue", async () => {
    const t = mountWithNext();
    await t.startWith(list(["a"]));
    await t.scheduler.advance(10_000);
    await t.machine.itemTermino();
    expect(t.nextOnes).toEqual(["a local", null, "a local"]);
  });

  it("is not announced when its prefetch fails", async () => {
    const t = mountWithNext();
    t.downloads.modes.set("b", "fail");
    await t.startWith(list(["a", "b"]));
    await t.scheduler.advance(0);
    expect(t.nextOnes).toEqual([]);
  });

  it.each([
    ["a change of content", "change"],
    ["a stop", "stop"],
  ])("is withdrawn by %s", async (_testCase, what) => {
    const t = mountWithNext();
    await t.startWith(list(["a", "b"]));
    await t.scheduler.advance(0);
    expect(t.nextOnes).toEqual(["b local"]);

    await changeOrStop(t, what);
    expect(t.nextOnes).toEqual(["b local", null]);
  });

  it.each([
    ["a change of content", "change"],
    ["a stop", "stop"],
  ])("whose prefetch is still running at %s is never announced", async (_testCase, what) => {
    const t = mountWithNext();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b"]));

    await changeOrStop(t, what);
    t.downloads.all("b")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.nextOnes).toEqual([]);
  });
});
