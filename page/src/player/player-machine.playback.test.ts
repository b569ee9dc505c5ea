import { afterEach, describe, expect, it, vi } from "vitest";
import { isoText } from "../common/iso-time";
import {
  NETWORK_ERROR,
  TOKEN,
  scene,
  list,
  mountPlayer,
  type PlayerMount,
} from "../testing/player-machine-fixture";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("PlayerMachine item end", () => {
  it("reports the entry, then prepares and plays the next one, looping round", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b"]));
    const startA = t.state().inicioReproduccion;
    await t.scheduler.advance(10_000);
    const since = t.states.length;

    await t.machine.itemTermino();
    expect(t.summaries(since)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.backend.reportPlayback.mock.calls).toEqual([
      [
        TOKEN,
        [
          {
            mulUuid: "a",
            inicio: startA,
            fin: isoText(t.scheduler.clock()),
            duracionSeg: 10,
          },
        ],
      ],
    ]);
    expect(t.state().inicioReproduccion).toBe(isoText(t.scheduler.clock()));

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:a");
    // Each file was fetched once: b by the next-entry prefetch, a from its local URL afterwards.
    expect(t.downloads.all("a")).toHaveLength(1);
    expect(t.downloads.all("b")).toHaveLength(1);
  });

  it("moves on without a report when the entry's media could not play at all", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b"]));
    await t.scheduler.advance(5_000);
    const since = t.states.length;

    await t.machine.itemTermino("failed");
    expect(t.summaries(since)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();

    await t.machine.itemTermino();
    expect(t.backend.reportPlayback.mock.calls.map(([, eventos]) => eventos[0]?.mulUuid)).toEqual([
      "b",
    ]);
  });

  it("plays a one-entry queue again and again without downloading twice", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a"]));
    const since = t.states.length;
    for (let lap = 0; lap < 3; lap += 1) {
      await t.scheduler.advance(10_000);
      await t.machine.itemTermino();
    }
    expect(t.summaries(since)).toEqual([
      "descargando:a",
      "reproduciendo:a",
      "descargando:a",
      "reproduciendo:a",
      "descargando:a",
      "reproduciendo:a",
    ]);
    expect(t.downloads.all("a")).toHaveLength(1);
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(3);
    // Sleep prevention is asked for once, at the first entry that plays.
    expect(t.platform.preventSleep.mock.calls).toEqual([[true]]);
  });

  it("reports one event per distinct media of a page, and nothing for a page without media", async () => {
    const t = mountPlayer();
    await t.startWith(scene([{ orden: 0, media: ["A", "B", "A"] }, { orden: 1 }]));
    await t.scheduler.advance(12_600);
    await t.machine.itemTermino();
    expect(t.backend.reportPlayback.mock.calls.map(([, eventos]) => eventos)).toEqual([
      [
        expect.objectContaining({ mulUuid: "A", duracionSeg: 13 }),
        expect.objectContaining({ mulUuid: "B", duracionSeg: 13 }),
      ],
    ]);
    expect(t.summaries().at(-1)).toBe("reproduciendo:pagina-1");

    await t.machine.itemTermino();
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(1);
    expect(t.summaries().at(-1)).toBe("reproduciendo:pagina-0");
  });

  it.each([
    ["fails", () => Promise.reject(new Error("offline"))],
    ["never answers", () => new Promise<void>(() => undefined)],
  ])("advances without waiting for a playback report that %s", async (testCase, response) => {
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const t = mountPlayer();
    t.backend.reportPlayback.mockImplementation(response);
    await t.startWith(list(["a", "b"]));

    await t.machine.itemTermino();
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    if (testCase === "fails") {
      expect(warning).toHaveBeenCalledWith("Falló reportPlayback:", expect.any(Error));
    }
  });

  it("publishes the progress of a download, and clears it when the entry plays", async () => {
    const t = mountPlayer();
    t.downloads.modes.set("a", "hang");
    await t.startWith(list(["a"]));
    const [download] = t.downloads.all("a");

    download?.onProgress?.(100, null, false);
    expect(t.state()).toMatchObject({
      fase: "descargando",
      progresoDescarga: { bytesDescargados: 100, bytesTotales: null, conexionLenta: false },
    });
    download?.onProgress?.(300, 1000, true);
    expect(t.state().progresoDescarga).toEqual({
      bytesDescargados: 300,
      bytesTotales: 1000,
      conexionLenta: true,
    });
    download?.resolve();
    await t.scheduler.advance(0);
    expect(t.state()).toMatchObject({ fase: "reproduciendo", progresoDescarga: null });
  });
});

describe("PlayerMachine page jump", () => {
  it("reports the page and shows the page with that orden", async () => {
    const t = mountPlayer();
    await t.startWith(scene([{ orden: 0, media: ["A"] }, { orden: 1 }, { orden: 2 }]));
    const since = t.states.length;

    await t.machine.saltarAPagina(2);
    expect(t.summaries(since)).toEqual(["descargando:pagina-2", "reproduciendo:pagina-2"]);
    expect(t.backend.reportPlayback).toHaveBeenCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "A" }),
    ]);

    await t.machine.saltarAPagina(0);
    expect(t.summaries().at(-1)).toBe("reproduciendo:pagina-0");
  });

  it("advances to the next index when no entry has that orden", async () => {
    const t = mountPlayer();
    await t.startWith(list(["a", "b", "c"]));
    await t.machine.saltarAPagina(3);
    expect(t.summaries().at(-1)).toBe("reproduciendo:b");
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(1);
  });
});

describe("PlayerMachine outside playback", () => {
  async function inPhase(fase: string): Promise<PlayerMount> {
    const t = mountPlayer();
    switch (fase) {
      case "arrancando":
        break;
      case "pidiendo_contenido":
        void t.machine.start();
        break;
      case "descargando":
        t.downloads.modes.set("a", "hang");
        await t.startWith(list(["a"]));
        break;
      case "error_descarga":
        t.downloads.modes.set("a", "fail");
        await t.startWith(list(["a"]));
        break;
      case "sin_contenido":
        void t.machine.start();
        await t.backend.fail(NETWORK_ERROR);
        break;
      case "detenido":
        await t.startWith(list(["a"]));
        await t.machine.detenerPorPerdidaAutorizacion();
        break;
    }
    expect(t.state().fase).toBe(fase);
    return t;
  }

  it.each([
    "arrancando",
    "pidiendo_contenido",
    "descargando",
    "error_descarga",
    "sin_contenido",
    "detenido",
  ])("ignores an item end and a page jump in %s", async (fase) => {
    const t = await inPhase(fase);
    const published = t.states.length;
    const downloads = t.downloads.calls.length;

    await t.machine.itemTermino();
    await t.machine.saltarAPagina(0);
    await t.scheduler.advance(0);

    expect(t.states).toHaveLength(published);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
    expect(t.downloads.calls).toHaveLength(downloads);
  });

  it("ignores a retry request outside a download error", async () => {
    const t = await inPhase("descargando");
    const published = t.states.length;
    await t.machine.reintentarDescarga();
    expect(t.states).toHaveLength(published);
    expect(t.downloads.calls).toHaveLength(1);
  });
});
