import { afterEach, describe, expect, it, vi } from "vitest";
import { textoIso } from "../common/iso-time";
import {
  ERROR_RED,
  TOKEN,
  escena,
  lista,
  montarReproductor,
  type Montaje,
} from "../testing/player-machine-fixture";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("PlayerMachine item end", () => {
  it("reports the entry, then prepares and plays the next one, looping round", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b"]));
    const inicioA = t.estado().inicioReproduccion;
    await t.scheduler.avanzar(10_000);
    const desde = t.estados.length;

    await t.maquina.itemTermino();
    expect(t.resumenes(desde)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.backend.reportPlayback.mock.calls).toEqual([
      [
        TOKEN,
        [
          {
            mulUuid: "a",
            inicio: inicioA,
            fin: textoIso(t.scheduler.reloj()),
            duracionSeg: 10,
          },
        ],
      ],
    ]);
    expect(t.estado().inicioReproduccion).toBe(textoIso(t.scheduler.reloj()));

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
    // Each file was fetched once: b by the next-entry prefetch, a from its local URL afterwards.
    expect(t.descargas.todas("a")).toHaveLength(1);
    expect(t.descargas.todas("b")).toHaveLength(1);
  });

  it("moves on without a report when the entry's media could not play at all", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b"]));
    await t.scheduler.avanzar(5_000);
    const desde = t.estados.length;

    await t.maquina.itemTermino("fallido");
    expect(t.resumenes(desde)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();

    await t.maquina.itemTermino();
    expect(t.backend.reportPlayback.mock.calls.map(([, eventos]) => eventos[0]?.mulUuid)).toEqual([
      "b",
    ]);
  });

  it("plays a one-entry queue again and again without downloading twice", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a"]));
    const desde = t.estados.length;
    for (let vuelta = 0; vuelta < 3; vuelta += 1) {
      await t.scheduler.avanzar(10_000);
      await t.maquina.itemTermino();
    }
    expect(t.resumenes(desde)).toEqual([
      "descargando:a",
      "reproduciendo:a",
      "descargando:a",
      "reproduciendo:a",
      "descargando:a",
      "reproduciendo:a",
    ]);
    expect(t.descargas.todas("a")).toHaveLength(1);
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(3);
    // Sleep prevention is asked for once, at the first entry that plays.
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[true]]);
  });

  it("reports one event per distinct media of a page, and nothing for a page without media", async () => {
    const t = montarReproductor();
    await t.arrancarCon(escena([{ orden: 0, medios: ["A", "B", "A"] }, { orden: 1 }]));
    await t.scheduler.avanzar(12_600);
    await t.maquina.itemTermino();
    expect(t.backend.reportPlayback.mock.calls.map(([, eventos]) => eventos)).toEqual([
      [
        expect.objectContaining({ mulUuid: "A", duracionSeg: 13 }),
        expect.objectContaining({ mulUuid: "B", duracionSeg: 13 }),
      ],
    ]);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:pagina-1");

    await t.maquina.itemTermino();
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(1);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:pagina-0");
  });

  it.each([
    ["fails", () => Promise.reject(new Error("offline"))],
    ["never answers", () => new Promise<void>(() => undefined)],
  ])("advances without waiting for a playback report that %s", async (caso, respuesta) => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const t = montarReproductor();
    t.backend.reportPlayback.mockImplementation(respuesta);
    await t.arrancarCon(lista(["a", "b"]));

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    if (caso === "fails") {
      expect(aviso).toHaveBeenCalledWith("Falló reportPlayback:", expect.any(Error));
    }
  });

  it("publishes the progress of a download, and clears it when the entry plays", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "espera");
    await t.arrancarCon(lista(["a"]));
    const [descarga] = t.descargas.paraReproducir("a");

    descarga?.alProgresar?.(100, null, false);
    expect(t.estado()).toMatchObject({
      fase: "descargando",
      progresoDescarga: { bytesDescargados: 100, bytesTotales: null, conexionLenta: false },
    });
    descarga?.alProgresar?.(300, 1000, true);
    expect(t.estado().progresoDescarga).toEqual({
      bytesDescargados: 300,
      bytesTotales: 1000,
      conexionLenta: true,
    });
    descarga?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.estado()).toMatchObject({ fase: "reproduciendo", progresoDescarga: null });
  });
});

describe("PlayerMachine page jump", () => {
  it("reports the page and shows the page with that orden", async () => {
    const t = montarReproductor();
    await t.arrancarCon(escena([{ orden: 0, medios: ["A"] }, { orden: 1 }, { orden: 2 }]));
    const desde = t.estados.length;

    await t.maquina.saltarAPagina(2);
    expect(t.resumenes(desde)).toEqual(["descargando:pagina-2", "reproduciendo:pagina-2"]);
    expect(t.backend.reportPlayback).toHaveBeenCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "A" }),
    ]);

    await t.maquina.saltarAPagina(0);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:pagina-0");
  });

  it("advances to the next index when no entry has that orden", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b", "c"]));
    await t.maquina.saltarAPagina(3);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    expect(t.backend.reportPlayback).toHaveBeenCalledTimes(1);
  });
});

describe("PlayerMachine outside playback", () => {
  async function enFase(fase: string): Promise<Montaje> {
    const t = montarReproductor();
    switch (fase) {
      case "arrancando":
        break;
      case "pidiendo_contenido":
        void t.maquina.start();
        break;
      case "descargando":
        t.descargas.modos.set("a", "espera");
        await t.arrancarCon(lista(["a"]));
        break;
      case "error_descarga":
        t.descargas.modos.set("a", "falla");
        await t.arrancarCon(lista(["a"]));
        break;
      case "sin_contenido":
        void t.maquina.start();
        await t.backend.fallar(ERROR_RED);
        break;
      case "detenido":
        await t.arrancarCon(lista(["a"]));
        await t.maquina.detenerPorPerdidaAutorizacion();
        break;
    }
    expect(t.estado().fase).toBe(fase);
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
    const t = await enFase(fase);
    const publicados = t.estados.length;
    const descargas = t.descargas.llamadas.length;

    await t.maquina.itemTermino();
    await t.maquina.saltarAPagina(0);
    await t.scheduler.avanzar(0);

    expect(t.estados).toHaveLength(publicados);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
    expect(t.descargas.llamadas).toHaveLength(descargas);
  });

  it("ignores a retry request outside a download error", async () => {
    const t = await enFase("descargando");
    const publicados = t.estados.length;
    await t.maquina.reintentarDescarga();
    expect(t.estados).toHaveLength(publicados);
    expect(t.descargas.llamadas).toHaveLength(1);
  });
});
