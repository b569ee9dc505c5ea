import { describe, expect, it } from "vitest";
import { escena, lista, montarReproductor } from "../testing/player-machine-fixture";

describe("PlayerMachine failed preparations", () => {
  it("retries a failing file after 5 s and 10 s, then skips to the next index", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a", "b"]));
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1, indice: 0 });

    await t.scheduler.avanzar(4_999);
    expect(t.descargas.paraReproducir("a")).toHaveLength(1);
    await t.scheduler.avanzar(1);
    expect(t.descargas.paraReproducir("a")).toHaveLength(2);
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 2 });

    await t.scheduler.avanzar(9_999);
    expect(t.descargas.paraReproducir("a")).toHaveLength(2);
    const desde = t.estados.length;
    await t.scheduler.avanzar(1);
    expect(t.descargas.paraReproducir("a")).toHaveLength(3);
    expect(t.resumenes(desde)).toEqual(["descargando:b", "reproduciendo:b"]);
    expect(t.estados[desde]).toMatchObject({ intentosDescarga: 0, indice: 1 });
  });

  it("keeps a skipped entry out of the loop until the content is loaded again", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a", "b"]));
    await t.scheduler.avanzar(15_000);
    t.descargas.modos.set("a", "bien");

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    expect(t.descargas.paraReproducir("a")).toHaveLength(3);
  });

  it("goes chronic after two full rounds of skipped entries, waiting 60 s before each advance", async () => {
    const t = montarReproductor();
    for (const id of ["a", "b", "c"]) t.descargas.modos.set(id, "falla");
    await t.arrancarCon(lista(["a", "b", "c"]));
    const avances = () =>
      t.estados.filter((e) => e.fase === "descargando" && e.intentosDescarga === 0).slice(1);
    const preparaciones = () => t.descargas.llamadas.filter((d) => d.senal === undefined).length;

    // Each entry fails at once, after 5 s and after 10 s more: one advance every 15 s.
    await t.scheduler.avanzar(7 * 15_000);
    expect(avances().map((e) => e.contenidoFallaCronicamente)).toEqual(Array(7).fill(false));

    await t.scheduler.avanzar(15_000);
    expect(avances()).toHaveLength(8);
    expect(t.estado()).toMatchObject({ fase: "descargando", contenidoFallaCronicamente: true });
    const antes = preparaciones();
    await t.scheduler.avanzar(59_999);
    expect(preparaciones()).toBe(antes);
    await t.scheduler.avanzar(1);
    expect(preparaciones()).toBe(antes + 1);
    expect(t.estado()).toMatchObject({ fase: "error_descarga", contenidoFallaCronicamente: true });

    // The next advance is chronic as well.
    await t.scheduler.avanzar(15_000);
    expect(avances().at(-1)?.contenidoFallaCronicamente).toBe(true);
  });

  it("counts a preparation that runs out of time as a failed attempt and drops its late result", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "espera");
    await t.arrancarCon(lista(["a"]));

    await t.scheduler.avanzar(359_999);
    expect(t.estado().fase).toBe("descargando");
    await t.scheduler.avanzar(1);
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    // The timed-out work is stale: its bytes are neither stored nor played.
    const publicados = t.estados.length;
    t.descargas.paraReproducir("a")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.estados).toHaveLength(publicados);
    expect(t.plataforma.saveToDisk).not.toHaveBeenCalledWith("a", expect.anything());
    expect(t.crearUrlLocal).not.toHaveBeenCalled();

    await t.scheduler.avanzar(5_000);
    const reintento = t.descargas.paraReproducir("a");
    expect(reintento).toHaveLength(2);
    reintento[1]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.estado().fase).toBe("reproduciendo");
  });

  it("gives a page with three media files 960 s", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("C", "espera");
    await t.arrancarCon(escena([{ orden: 0, medios: ["A", "B", "C"] }]));

    await t.scheduler.avanzar(959_999);
    expect(t.estado().fase).toBe("descargando");
    await t.scheduler.avanzar(1);
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });
  });

  it("plays a page without media at once", async () => {
    const t = montarReproductor();
    await t.arrancarCon(escena([{ orden: 0 }]));
    expect(t.resumenes()).toEqual([
      "pidiendo_contenido:-",
      "descargando:pagina-0",
      "reproduciendo:pagina-0",
    ]);
    expect(t.scheduler.pendientes).toBe(0);
  });
});

describe("PlayerMachine stop", () => {
  it("cancels the pending retry and ignores work that ends later", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a"]));
    expect(t.scheduler.pendientes).toBe(1);

    await t.maquina.detenerPorPerdidaAutorizacion();
    expect(t.scheduler.pendientes).toBe(0);
    expect(t.resumenes().at(-1)).toBe("detenido:a");
    expect(t.vigilante.stop).toHaveBeenCalledTimes(1);
    expect(t.vigilante.suscritos).toBe(0);
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[false]]);
  });

  it("drops a download that completes after the stop", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "espera");
    await t.arrancarCon(lista(["a"]));
    await t.maquina.detenerPorPerdidaAutorizacion();
    const publicados = t.estados.length;

    t.descargas.paraReproducir("a")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.estados).toHaveLength(publicados);
    expect(t.crearUrlLocal).not.toHaveBeenCalled();
  });

  it("releases sleep prevention asked for while it was stopping", async () => {
    const t = montarReproductor();
    let concederSueno = (): void => undefined;
    t.plataforma.preventSleep.mockImplementationOnce(
      () => new Promise<void>((listo) => (concederSueno = listo)),
    );
    await t.arrancarCon(lista(["a"]));
    expect(t.estado().fase).toBe("reproduciendo");

    await t.maquina.detenerPorPerdidaAutorizacion();
    concederSueno();
    await t.scheduler.avanzar(0);
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[true], [false], [false]]);
    expect(t.resumenes().at(-1)).toBe("detenido:a");
  });

  it("refuses an item end that arrives while the stop waits for the host", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b"]));
    let soltarSueno = (): void => undefined;
    t.plataforma.preventSleep.mockImplementationOnce(
      () => new Promise<void>((listo) => (soltarSueno = listo)),
    );

    const parada = t.maquina.detenerPorPerdidaAutorizacion();
    await t.maquina.itemTermino();
    soltarSueno();
    await parada;
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
    expect(t.resumenes().slice(-2)).toEqual(["reproduciendo:a", "detenido:a"]);
  });
});
