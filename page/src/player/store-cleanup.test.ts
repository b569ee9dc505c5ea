import { afterEach, describe, expect, it, vi } from "vitest";
import { lista, bytesDe, ultimoConocido } from "../testing/player-machine-fixture";
import { normalizarContenido } from "./content-model";
import type { Bytes } from "./download";
import {
  CLAVE_ULTIMO_CONTENIDO,
  LimpiezaDelAlmacen,
  type AlmacenConLimpieza,
} from "./store-cleanup";

function almacenFalso(guardado: Record<string, Bytes> = {}) {
  return {
    saveToDisk: vi.fn<AlmacenConLimpieza["saveToDisk"]>(() => Promise.resolve()),
    loadFromDisk: vi.fn<AlmacenConLimpieza["loadFromDisk"]>((clave) =>
      Promise.resolve(guardado[clave] ?? null),
    ),
    removeUnusedMedia: vi.fn<AlmacenConLimpieza["removeUnusedMedia"]>(() => Promise.resolve(0)),
  };
}

const cola = (ids: string[]) => normalizarContenido(lista(ids)).items;
const conservados = (almacen: ReturnType<typeof almacenFalso>) =>
  [...(almacen.removeUnusedMedia.mock.calls[0]?.[0] ?? [])].sort();

describe("LimpiezaDelAlmacen", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, Record<string, Bytes>, string[]]>([
    ["the queue's ids when no content is stored", {}, ["a", "b"]],
    [
      "the queue's ids when the last-known content is the queue",
      ultimoConocido(lista(["a", "b"])),
      ["a", "b"],
    ],
    ["the last-known content's ids as well", ultimoConocido(lista(["b", "c"])), ["a", "b", "c"]],
  ])("keeps %s", async (_, guardado, esperados) => {
    const almacen = almacenFalso(guardado);
    const resultado = await new LimpiezaDelAlmacen(almacen).limpiar(cola(["a", "b"]), () => true);
    expect(conservados(almacen)).toEqual(esperados);
    expect([...(resultado ?? [])].sort()).toEqual(esperados);
  });

  it.each<[string, (almacen: ReturnType<typeof almacenFalso>) => void]>([
    [
      "the last-known content cannot be read",
      (a) => a.loadFromDisk.mockRejectedValue(new Error("Input/output error (os error 5)")),
    ],
    [
      "the last-known content is not content",
      (a) => a.loadFromDisk.mockResolvedValue(bytesDe("{roto")),
    ],
  ])("removes nothing when %s, and says so", async (_, estropear) => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const almacen = almacenFalso();
    estropear(almacen);
    await expect(
      new LimpiezaDelAlmacen(almacen).limpiar(cola(["a"]), () => true),
    ).resolves.toBeNull();
    expect(almacen.removeUnusedMedia).not.toHaveBeenCalled();
    expect(aviso).toHaveBeenCalledWith("Falló limpiarAlmacen:", expect.anything());
  });

  it("leaves the store to a newer content load once its own is no longer current", async () => {
    const almacen = almacenFalso();
    const limpieza = new LimpiezaDelAlmacen(almacen);
    await expect(limpieza.limpiar(cola(["a"]), () => false)).resolves.toBeNull();
    expect(almacen.loadFromDisk).toHaveBeenCalledWith(CLAVE_ULTIMO_CONTENIDO);
    expect(almacen.removeUnusedMedia).not.toHaveBeenCalled();
  });

  it("logs a failure of the host and never fails itself", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const almacen = almacenFalso();
    const fallo = new Error("Permission denied (os error 13)");
    almacen.removeUnusedMedia.mockRejectedValue(fallo);
    await expect(
      new LimpiezaDelAlmacen(almacen).limpiar(cola(["a"]), () => true),
    ).resolves.toBeNull();
    expect(aviso).toHaveBeenCalledWith("Falló limpiarAlmacen:", fallo);
  });
});
