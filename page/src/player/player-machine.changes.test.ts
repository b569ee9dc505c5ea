import { describe, expect, it } from "vitest";
import { TOKEN, lista, montarReproductor, type Montaje } from "../testing/player-machine-fixture";
import { esEntradaMedia } from "./content-model";

function rutaLocalActual(t: Montaje): string | undefined {
  const entrada = t.estado().cola[t.estado().indice];
  return entrada && esEntradaMedia(entrada) ? entrada.rutaLocal : undefined;
}

describe("PlayerMachine content changes", () => {
  it("takes new display settings without touching the queue", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b"], { orientacion: "vertical_90" }));
    const antes = t.estado();

    await t.vigilante.emitir(lista(["a", "b"], { transicion: "slide", orientacion: null }), false);
    expect(t.estados.at(-1)).toEqual({ ...antes, transicion: "slide" });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
  });

  it("drops the entry on screen for a requeue and plays the new queue from index 0", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b"]));
    const [precarga] = t.descargas.todas("b");

    await t.vigilante.emitir(lista(["x"], { transicion: "zoom" }), true);
    expect(t.estado()).toMatchObject({
      fase: "pidiendo_contenido",
      transicion: "zoom",
      actualizacionPendiente: false,
    });
    expect(precarga?.senal?.aborted).toBe(true);
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);

    // The queue comes from the new fetch, not from the watcher's answer.
    await t.backend.responder(lista(["c", "d"]));
    expect(t.resumenes().slice(-2)).toEqual(["descargando:c", "reproduciendo:c"]);
    expect(t.estado().indice).toBe(0);
    expect(t.backend.reportPlayback).not.toHaveBeenCalled();
  });

  it("cancels a pending retry for a requeue", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a"]));
    expect(t.estado().fase).toBe("error_descarga");

    await t.vigilante.emitir(lista(["a"]), true);
    expect(t.estado().fase).toBe("pidiendo_contenido");
    expect(t.scheduler.pendientes).toBe(0);
  });

  it("marks a requeue during a fetch as pending and fetches again at the next item end", async () => {
    const t = montarReproductor();
    void t.maquina.start();
    await t.vigilante.emitir(lista(["x"], { modoAjuste: "ajustar" }), true);
    expect(t.estado()).toMatchObject({
      fase: "pidiendo_contenido",
      actualizacionPendiente: true,
      modoAjuste: "ajustar",
    });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);

    await t.backend.responder(lista(["a", "b"]));
    expect(t.estado()).toMatchObject({ fase: "reproduciendo", actualizacionPendiente: true });

    void t.maquina.itemTermino();
    await t.scheduler.avanzar(0);
    expect(t.backend.reportPlayback).toHaveBeenCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "a" }),
    ]);
    expect(t.estado()).toMatchObject({ fase: "pidiendo_contenido", actualizacionPendiente: false });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);

    await t.backend.responder(lista(["c"]));
    expect(t.resumenes().at(-1)).toBe("reproduciendo:c");
  });

  it("fetches again at once when a load with a pending requeue comes out empty", async () => {
    const t = montarReproductor();
    void t.maquina.start();
    await t.vigilante.emitir(lista(["x"]), true);
    await t.backend.responder(lista([]));

    expect(t.estado()).toMatchObject({ fase: "sin_contenido", actualizacionPendiente: false });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);
    await t.backend.responder(lista(["a"]));
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
  });

  it("releases sleep prevention for an empty assignment and asks again when content returns", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a"]));
    await t.vigilante.emitir(lista([]), true);
    await t.backend.responder(lista([]));
    expect(t.estado()).toMatchObject({ fase: "sin_contenido", cola: [], indice: 0 });

    await t.vigilante.emitir(lista(["a"]), true);
    await t.backend.responder(lista(["a"]));
    expect(t.estado().fase).toBe("reproduciendo");
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[true], [false], [true]]);
  });
});

describe("PlayerMachine memory of past queues", () => {
  it("revokes the local URLs of media a new queue no longer uses", async () => {
    const t = montarReproductor();
    const urlDe = (id: string): string | undefined =>
      t.crearUrlLocal.mock.results
        .map((r) => r.value as string)
        .filter((url) => url.endsWith(`/${id}`))
        .at(-1);
    // a is played, b is prefetched as the next entry.
    await t.arrancarCon(lista(["a", "b"]));
    const [urlA, urlB] = [urlDe("a"), urlDe("b")];
    // While c downloads the queue is not all stored, so the store is not cleaned and keeps a.
    t.descargas.modos.set("c", "espera");

    await t.vigilante.emitir(lista(["b", "c"]), true);
    await t.backend.responder(lista(["b", "c"]));
    expect(t.revocarUrlLocal.mock.calls).toEqual([[urlA]]);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    expect(rutaLocalActual(t)).toBe(urlB);
    expect(t.descargas.todas("b")).toHaveLength(1);

    // A released file that returns is read again from the content store.
    await t.vigilante.emitir(lista(["a"]), true);
    await t.backend.responder(lista(["a"]));
    expect(t.revocarUrlLocal.mock.calls).toEqual([[urlA], [urlB]]);
    expect(t.descargas.todas("a")).toHaveLength(1);
    expect(t.plataforma.loadFromDisk.mock.calls.filter(([clave]) => clave === "a")).toHaveLength(2);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
    expect(rutaLocalActual(t)).toBe(urlDe("a"));
    expect(urlDe("a")).not.toBe(urlA);

    await t.vigilante.emitir(lista([]), true);
    await t.backend.responder(lista([]));
    expect(t.revocarUrlLocal.mock.calls.at(-1)).toEqual([urlDe("a")]);
  });
});

describe("PlayerMachine guards", () => {
  it("takes the item end of a new entry while a requeued chain still downloads", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b"]));
    void t.maquina.itemTermino();
    await t.scheduler.avanzar(0);
    expect(t.resumenes().at(-1)).toBe("descargando:b");

    // The requeue aborts b's prefetch; the old chain then downloads b itself and waits.
    await t.vigilante.emitir(lista(["c"]), true);
    await t.backend.responder(lista(["c"]));
    expect(t.resumenes().at(-1)).toBe("reproduciendo:c");
    expect(t.descargas.paraReproducir("b")).toHaveLength(1);

    const desde = t.estados.length;
    await t.maquina.itemTermino();
    expect(t.backend.reportPlayback).toHaveBeenLastCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "c" }),
    ]);
    expect(t.resumenes(desde)).toEqual(["descargando:c", "reproduciendo:c"]);

    t.descargas.paraReproducir("b")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.resumenes(desde)).toEqual(["descargando:c", "reproduciendo:c"]);
  });

  it("takes the retry of a new entry while a requeued retry still downloads", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a"]));
    t.descargas.modos.set("a", "espera");
    await t.scheduler.avanzar(5_000);
    expect(t.descargas.paraReproducir("a")).toHaveLength(2);

    t.descargas.modos.set("b", "falla");
    await t.vigilante.emitir(lista(["b"]), true);
    await t.backend.responder(lista(["b"]));
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    t.descargas.modos.set("b", "bien");
    await t.scheduler.avanzar(5_000);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
  });

  it("takes the item end of an entry that played after a time-limit expiry", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b"]));
    // Without the prefetch the old chain waits on its own download of b.
    t.descargas.todas("b")[0]?.fallar();
    void t.maquina.itemTermino();
    await t.scheduler.avanzar(360_000);
    expect(t.estado()).toMatchObject({ fase: "error_descarga", intentosDescarga: 1 });

    t.descargas.modos.set("b", "bien");
    await t.scheduler.avanzar(5_000);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
    expect(t.backend.reportPlayback).toHaveBeenLastCalledWith(TOKEN, [
      expect.objectContaining({ mulUuid: "b" }),
    ]);
  });
});
