import { describe, expect, it } from "vitest";
import { mediaAddress } from "../testing/host-media";
import { TOKEN, list, mountPlayer, type PlayerMount } from "../testing/player-machine-fixture";
import { isMediaEntry } from "./content-model";

function currentLocalPath(t: PlayerMount): string | undefined {
  const entry = t.state().cola[t.state().indice];
  return entry && isMediaEntry(entry) ? entry.rutaLocal : undefined;
}

describe("PlayerMachine content changes", () => {
  it("takes new display settings without touching the queue", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b"], { orientacion: "vertical_90" }));
    const before = t.state();

    await t.watcher.emit(list(["a", "b"], { transicion: "slide", orientacion: null }), false);
    expect(t.states.at(-1)).toEqual({ ...before, transicion: "slide" });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
  });

  it("drops the entry on screen for a requeue and plays the new queue from index 0", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b"]));
    const [preload] = t.downloads.all("b");

    await t.watcher.emit(list(["x"], { transicion: "zoom" }), true);
    expect(t.state()).toMatchObject({
      fase: "pidiendo_contenido",
      transicion: "zoom",
      actualizacionPendiente: false,
    });
    expect(preload?.signal?.aborted).toBe(true);
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);

    // The queue comes from the new fetch, not from the watcher's answer.
    await t.backend.answer(list(["c", "d"]));
    expect(t.summaries().slice(-2)).toEqual(["descargando:c", "reproduciendo:c"]);
    expect(t.state().indice).toBe(0);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
  });

  it("cancels a pending retry for a requeue", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a"]));
    expect(t.state().fase).toBe("error_descarga");

    await t.watcher.emit(list(["a"]), true);
    expect(t.state().fase).toBe("pidiendo_contenido");
    expect(t.scheduler.pending).toBe(0);
  });

  it("marks a requeue during a fetch as pending and fetches again at the next item end", async () => {
    const t = mountPlayer();
    void t.machine.start();
    await t.watcher.emit(list(["x"], { modoAjuste: "ajustar" }), true);
    expect(t.state()).toMatchObject({
      fase: "pidiendo_contenido",
      actualizacionPendiente: true,
      modoAjuste: "ajustar",
    });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);

    await t.backend.answer(list(["a", "b"]));
    expect(t.state()).toMatchObject({ fase: "reproduciendo", actualizacionPendiente: true });

    void t.machine.itemTermino();
    await t.scheduler.advance(0);
    expect(t.backend.reportPlayback).toHaveBeenCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "a" }),
    ]);
    expect(t.state()).toMatchObject({ fase: "pidiendo_contenido", actualizacionPendiente: false });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);

    await t.backend.answer(list(["c"]));
    expect(t.summaries().at(-1)).toBe("reproduciendo:c");
  });

  it("fetches again at once when a load with a pending requeue comes out empty", async () => {
    const t = mountPlayer();
    void t.machine.start();
    await t.watcher.emit(list(["x"]), true);
    await t.backend.answer(list([]));

    expect(t.state()).toMatchObject({ fase: "sin_contenido", actualizacionPendiente: false });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);
    await t.backend.answer(list(["a"]));
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
  });

  it("releases sleep prevention for an empty assignment and asks again when content returns", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a"]));
    await t.watcher.emit(list([]), true);
    await t.backend.answer(list([]));
    expect(t.state()).toMatchObject({ fase: "sin_contenido", cola: [], indice: 0 });

    await t.watcher.emit(list(["a"]), true);
    await t.backend.answer(list(["a"]));
    expect(t.state().fase).toBe("reproduciendo");
    expect(t.platform.preventSleep.mock.calls).toEqual([[true], [false], [true]]);
  });
});

describe("PlayerMachine memory of past queues", () => {
  it("plays a file the store refused from its own address, and tries the store again when it returns", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("b", "unstorable");
    const probes = (id: string) =>
      t.mediaProbe.mock.calls.filter(([url]) => url.includes(`/${id}?`));
    // a is played, b is prefetched as the next entry.
    await t.startWith(list(["a", "b"]));
    // While c downloads the queue is not all stored, so the store is not cleaned and keeps a.
    t.downloads.modes.set("c", "hang");

    await t.watcher.emit(list(["b", "c"]), true);
    await t.backend.answer(list(["b", "c"]));
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    // Tried again once the first load's clean-up could have made room.
    expect(t.downloads.all("b")).toHaveLength(2);
    expect(currentLocalPath(t)).toBe(t.downloads.all("b")[1]?.url);

    // A released stored file that returns is asked of the host again, not downloaded.
    await t.watcher.emit(list(["a"]), true);
    await t.backend.answer(list(["a"]));
    expect(t.downloads.all("a")).toHaveLength(1);
    expect(probes("a")).toHaveLength(2);
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
    expect(currentLocalPath(t)).toBe(mediaAddress("a", "image/jpeg"));

    // b was released with its queue: it gets another try at the store.
    t.downloads.modes.set("b", "ok");
    await t.watcher.emit(list(["b"]), true);
    await t.backend.answer(list(["b"]));
    expect(t.downloads.all("b")).toHaveLength(3);
    expect(currentLocalPath(t)).toBe(mediaAddress("b", "image/jpeg"));
  });
});

describe("PlayerMachine guards", () => {
  it("takes the item end of a new entry while a requeued chain still downloads", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b"]));
    void t.machine.itemTermino();
    await t.scheduler.advance(0);
    expect(t.summaries().at(-1)).toBe("descargando:b");

    // The requeue aborts b's prefetch; the old chain then downloads b itself and waits.
    await t.watcher.emit(list(["c"]), true);
    await t.backend.answer(list(["c"]));
    expect(t.summaries().at(-1)).toBe("reproduciendo:c");
    expect(t.downloads.all("b")).toHaveLength(1);

    const since = t.states.length;
    await t.machine.itemTermino();
    expect(t.backend.reportPlayback).toHaveBeenLastCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "c" }),
    ]);
    expect(t.summaries(since)).toEqual(["descargando:c", "reproduciendo:c"]);

    t.downloads.all("b")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.summaries(since)).toEqual(["descargando:c", "reproduciendo:c"]);
  });

  it("takes the retry of a new entry while a requeued retry still downloads", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a"]));
    t.downloads.modes.set("a", "hang");
    await t.scheduler.advance(5_000);
    expect(t.downloads.all("a")).toHaveLength(2);

    t.downloads.modes.set("b", "fail");
    await t.watcher.emit(list(["b"]), true);
    await t.backend.answer(list(["b"]));
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    t.downloads.modes.set("b", "ok");
    await t.scheduler.advance(5_000);
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
  });

  it("takes the item end of an entry that played after a time-limit expiry", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("b", "hang");
    await t.startWith(list(["a", "b"]));
    // Without the prefetch the old chain waits on its own download of b.
    t.downloads.all("b")[0]?.fail();
    void t.machine.itemTermino();
    await t.scheduler.advance(360_000);
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    // The retry shares the download the expired preparation left running.
    await t.scheduler.advance(5_000);
    expect(t.downloads.all("b")).toHaveLength(2);
    t.downloads.all("b")[1]?.resolve();
    await t.scheduler.advance(0);
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
    expect(t.backend.reportPlayback).toHaveBeenLastCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "b" }),
    ]);
  });
});
