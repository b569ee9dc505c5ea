import { describe, expect, it } from "vitest";
import { scene, list, mountPlayer } from "../testing/player-machine-fixture";

describe("PlayerMachine failed preparations", () => {
  it("retries a failing file after 5 s and 10 s, then skips to the next index", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a", "b"]));
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1, indice: 0 });

    await t.scheduler.advance(4_999);
    expect(t.downloads.all("a")).toHaveLength(1);
    await t.scheduler.advance(1);
    expect(t.downloads.all("a")).toHaveLength(2);
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 2 });

    await t.scheduler.advance(9_999);
    expect(t.downloads.all("a")).toHaveLength(2);
    const since = t.states.length;
    await t.scheduler.advance(1);
    expect(t.downloads.all("a")).toHaveLength(3);
    expect(t.summaries(since)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.states[since]).toMatchObject({ intentosDescarga: 0, indice: 1 });
  });

  it("keeps a skipped entry out of the loop until the content is loaded again", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a", "b"]));
    await t.scheduler.advance(15_000);
    t.downloads.modes.set("a", "ok");

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    expect(t.downloads.all("a")).toHaveLength(3);
  });

  it("goes chronic after two full rounds of skipped entries, waiting 60 s before each advance", async () => {
    const t = mountPlayer();
    for (const id of ["a", "b", "c"]) t.downloads.modes.set(id, "fail");
    await t.startWith(list(["a", "b", "c"]));
    const advances = () =>
      t.states.filter((e) => e.fase === "descargando" && e.intentosDescarga === 0).slice(1);
    // Nothing plays, so no entry is prefetched after the warm-up at the start.
    const preparations = () => t.downloads.calls.length;

    // Each entry fails at once, after 5 s and after 10 s more: one advance every 15 s.
    await t.scheduler.advance(7 * 15_000);
    expect(advances().map((e) => e.contenidoFallaCronicamente)).toEqual(Array(7).fill(false));

    await t.scheduler.advance(15_000);
    expect(advances()).toHaveLength(8);
    expect(t.state()).toMatchObject({ fase: "descargando", contenidoFallaCronicamente: true });
    const before = preparations();
    await t.scheduler.advance(59_999);
    expect(preparations()).toBe(before);
    await t.scheduler.advance(1);
    expect(preparations()).toBe(before + 1);
    expect(t.state()).toMatchObject({ fase: "error_descarga", contenidoFallaCronicamente: true });

    // The next advance is chronic as well.
    await t.scheduler.advance(15_000);
    expect(advances().at(-1)?.contenidoFallaCronicamente).toBe(true);
  });

  it("counts a preparation that runs out of time as a failed attempt and drops its late result", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "hang");
    await t.startWith(list(["a"]));

    await t.scheduler.advance(359_999);
    expect(t.state().fase).toBe("descargando");
    await t.scheduler.advance(1);
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    // The timed-out work is stale: its download still fills the store, but nothing is played.
    const published = t.states.length;
    t.downloads.all("a")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.states).toHaveLength(published);
    expect(t.state().cola[0]).not.toHaveProperty("rutaLocal");

    // The retry finds the file in the store.
    await t.scheduler.advance(5_000);
    expect(t.downloads.all("a")).toHaveLength(1);
    expect(t.state().fase).toBe("reproduciendo");
  });

  it("keeps loading past the preparation limit while the download receives bytes", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "hang");
    await t.startWith(list(["a"]));
    const [download] = t.downloads.all("a");

    // Bytes every 10 s: each expiry of the limit finds the download receiving.
    for (let elapsed = 0; elapsed < 800_000; elapsed += 10_000) {
      download?.onProgress?.(elapsed, 1_000_000, false);
      await t.scheduler.advance(10_000);
    }
    expect(t.state()).toMatchObject({ fase: "descargando", intentosDescarga: 0 });
    expect(t.state().progresoDescarga?.bytesDescargados).toBe(790_000);

    // Once bytes stop, the next expiry is a failed attempt.
    await t.scheduler.advance(360_000);
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });
  });

  it("gives a page with three media files 960 s", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("C", "hang");
    await t.startWith(scene([{ orden: 0, media: ["A", "B", "C"] }]));

    await t.scheduler.advance(959_999);
    expect(t.state().fase).toBe("descargando");
    await t.scheduler.advance(1);
    expect(t.state()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });
  });

  it("plays a page without media at once", async () => {
    const t = mountPlayer();
    await t.startWith(scene([{ orden: 0 }]));
    expect(t.summaries()).toEqual([
      "pidiendo_contenido:-",
      "descargando:pagina-0",
      "reproduciendo:pagina-0",
    ]);
    expect(t.scheduler.pending).toBe(0);
  });
});

describe("PlayerMachine stop", () => {
  it("cancels the pending retry and ignores work that ends later", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "fail");
    await t.startWith(list(["a"]));
    expect(t.scheduler.pending).toBe(1);

    await t.machine.detenerPorPerdidaAutorizacion();
    expect(t.scheduler.pending).toBe(0);
    expect(t.summaries().at(-1)).toBe("detenido:a");
    expect(t.watcher.stop).toHaveBeenCalledTimes(1);
    expect(t.watcher.subscribed).toBe(0);
    expect(t.platform.preventSleep.mock.calls).toEqual([[false]]);
  });

  it("drops a download that completes after the stop", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "hang");
    await t.startWith(list(["a"]));
    await t.machine.detenerPorPerdidaAutorizacion();
    const published = t.states.length;

    t.downloads.all("a")[0]?.resolve();
    await t.scheduler.advance(0);
    expect(t.states).toHaveLength(published);
    expect(t.platform.saveToDisk).not.toHaveBeenCalledWith("a", expect.anything());
    expect(t.state().cola[0]).not.toHaveProperty("rutaLocal");
  });

  it("releases sleep prevention asked for while it was stopping", async () => {
    const t = mountPlayer();
    let grantPreventSleep = (): void => undefined;
    t.platform.preventSleep.mockImplementationOnce(
      () => new Promise<void>((ready) => (grantPreventSleep = ready)),
    );
    await t.startWith(list(["a"]));
    expect(t.state().fase).toBe("reproduciendo");

    await t.machine.detenerPorPerdidaAutorizacion();
    grantPreventSleep();
    await t.scheduler.advance(0);
    expect(t.platform.preventSleep.mock.calls).toEqual([[true], [false], [false]]);
    expect(t.summaries().at(-1)).toBe("detenido:a");
  });

  it("refuses an item end that arrives while the stop waits for the host", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b"]));
    let releasePreventSleep = (): void => undefined;
    t.platform.preventSleep.mockImplementationOnce(
      () => new Promise<void>((ready) => (releasePreventSleep = ready)),
    );

    const stop = t.machine.detenerPorPerdidaAutorizacion();
    await t.machine.itemTermino();
    releasePreventSleep();
    await stop;
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
    expect(t.summaries().slice(-2)).toEqual(["reproduciendo:a", "detenido:a"]);
  });
});
