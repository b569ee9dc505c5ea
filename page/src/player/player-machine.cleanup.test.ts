import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CLAVE_ULTIMO,
  bytesDe,
  lista,
  montarReproductor,
  ultimoConocido,
  type Montaje,
} from "../testing/player-machine-fixture";

const claves = (t: Montaje) => [...t.almacen.keys()].sort();
const conservados = (t: Montaje, llamada = 0) =>
  [...(t.plataforma.removeUnusedMedia.mock.calls[llamada]?.[0] ?? [])].sort();

describe("PlayerMachine clean-up of the content store", () => {
  afterEach(() => vi.restoreAllMocks());

  it("runs once per content load, when every file of the new queue is stored", async () => {
    const t = montarReproductor({ viejo: bytesDe("viejo") });
    t.descargas.modos.set("c", "espera");
    await t.arrancarCon(lista(["a", "b", "c"]));
    expect(t.estado().fase).toBe("reproduciendo");
    expect(t.plataforma.removeUnusedMedia).not.toHaveBeenCalled();

    t.descargas.todas("c")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.plataforma.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(conservados(t)).toEqual(["a", "b", "c"]);
    expect(claves(t)).toEqual(["a", "b", "c", CLAVE_ULTIMO]);

    // Playing on stores nothing new and cleans nothing more.
    await t.maquina.itemTermino();
    await t.maquina.itemTermino();
    expect(t.plataforma.removeUnusedMedia).toHaveBeenCalledTimes(1);
  });

  it("after a content change keeps the new queue and the last-known content only", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a", "b"]));
    expect(claves(t)).toEqual(["a", "b", CLAVE_ULTIMO]);

    await t.vigilante.emitir(lista(["b", "c"]), true);
    await t.backend.responder(lista(["b", "c"]));
    await t.scheduler.avanzar(0);
    expect(t.plataforma.removeUnusedMedia).toHaveBeenCalledTimes(2);
    expect(conservados(t, 1)).toEqual(["b", "c"]);
    expect(claves(t)).toEqual(["b", "c", CLAVE_ULTIMO]);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
  });

  it("keeps the files of the last-known content when the new one could not be saved", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a"]));
    t.plataforma.saveToDisk.mockImplementation((clave, bytes) => {
      if (clave === CLAVE_ULTIMO) return Promise.reject(new Error("No space left on device"));
      t.almacen.set(clave, bytes);
      return Promise.resolve();
    });

    await t.vigilante.emitir(lista(["b"]), true);
    await t.backend.responder(lista(["b"]));
    await t.scheduler.avanzar(0);
    expect(conservados(t, 1)).toEqual(["a", "b"]);
    expect(claves(t)).toEqual(["a", "b", CLAVE_ULTIMO]);
  });

  it("is not held back by an entry the player gave up on", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("a", "falla");
    await t.arrancarCon(lista(["a", "b"]));
    expect(t.plataforma.removeUnusedMedia).not.toHaveBeenCalled();

    await t.scheduler.avanzar(15_000);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    expect(t.plataforma.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(conservados(t)).toEqual(["a", "b"]);
  });

  it("cleans everything but the last-known content when no content is assigned", async () => {
    const t = montarReproductor(ultimoConocido(lista(["a"])));
    t.almacen.set("a", bytesDe("a"));
    await t.arrancarCon(lista([]));
    await t.scheduler.avanzar(0);
    expect(t.estado().fase).toBe("sin_contenido");
    expect(conservados(t)).toEqual([]);
    expect(claves(t)).toEqual([CLAVE_ULTIMO]);
  });

  it("skips the clean-up of a load that a newer one replaced", async () => {
    const t = montarReproductor();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b"]));

    await t.vigilante.emitir(lista(["c"]), true);
    // The old load's last file arrives while the new load fetches: no clean-up for it.
    t.descargas.todas("b")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.plataforma.removeUnusedMedia).not.toHaveBeenCalled();

    await t.backend.responder(lista(["c"]));
    await t.scheduler.avanzar(0);
    expect(t.plataforma.removeUnusedMedia).toHaveBeenCalledTimes(1);
    expect(conservados(t)).toEqual(["c"]);
  });

  it("logs a failed clean-up and plays on", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const t = montarReproductor();
    const fallo = new Error("Permission denied (os error 13)");
    t.plataforma.removeUnusedMedia.mockRejectedValue(fallo);
    await t.arrancarCon(lista(["a", "b"]));
    await t.scheduler.avanzar(0);
    expect(aviso).toHaveBeenCalledWith("Falló limpiarAlmacen:", fallo);
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
  });
});
