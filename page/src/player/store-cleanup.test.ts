import { afterEach, describe, expect, it, vi } from "vitest";
import { list, bytesOf, lastKnown } from "../testing/player-machine-fixture";
import { normalizarContenido } from "./content-model";
import type { Bytes } from "./download";
import { LAST_CONTENT_KEY, StoreCleanup, type CleanableStore } from "./store-cleanup";

function fakeStore(saved: Record<string, Bytes> = {}) {
  return {
    saveToDisk: vi.fn<CleanableStore["saveToDisk"]>(() => Promise.resolve()),
    loadFromDisk: vi.fn<CleanableStore["loadFromDisk"]>((key) =>
      Promise.resolve(saved[key] ?? null),
    ),
    removeUnusedMedia: vi.fn<CleanableStore["removeUnusedMedia"]>(() => Promise.resolve(0)),
  };
}

const cola = (ids: string[]) => normalizarContenido(list(ids)).items;
const kept = (store: ReturnType<typeof fakeStore>) =>
  [...(store.removeUnusedMedia.mock.calls[0]?.[0] ?? [])].sort();

describe("StoreCleanup", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, Record<string, Bytes>, string[]]>([
    ["the queue's ids when no content is stored", {}, ["a", "b"]],
    [
      "the queue's ids when the last-known content is the queue",
      lastKnown(list(["a", "b"])),
      ["a", "b"],
    ],
    ["the last-known content's ids as well", lastKnown(list(["b", "c"])), ["a", "b", "c"]],
  ])("keeps %s", async (_, saved, expected) => {
    const store = fakeStore(saved);
    const result = await new StoreCleanup(store).clean(cola(["a", "b"]), () => true);
    expect(kept(store)).toEqual(expected);
    expect([...(result ?? [])].sort()).toEqual(expected);
  });

  it.each<[string, (store: ReturnType<typeof fakeStore>) => void]>([
    [
      "the last-known content cannot be read",
      (a) => a.loadFromDisk.mockRejectedValue(new Error("Input/output error (os error 5)")),
    ],
    [
      "the last-known content is not content",
      (a) => a.loadFromDisk.mockResolvedValue(bytesOf("{roto")),
    ],
  ])("removes nothing when %s, and says so", async (_, spoil) => {
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = fakeStore();
    spoil(store);
    await expect(new StoreCleanup(store).clean(cola(["a"]), () => true)).resolves.toBeNull();
    expect(store.removeUnusedMedia).not.toHaveBeenCalled();
    expect(warning).toHaveBeenCalledWith("Falló limpiarAlmacen:", expect.anything());
  });

  it("leaves the store to a newer content load once its own is no longer current", async () => {
    const store = fakeStore();
    const cleanup = new StoreCleanup(store);
    await expect(cleanup.clean(cola(["a"]), () => false)).resolves.toBeNull();
    expect(store.loadFromDisk).toHaveBeenCalledWith(LAST_CONTENT_KEY);
    expect(store.removeUnusedMedia).not.toHaveBeenCalled();
  });

  it("logs a failure of the host and never fails itself", async () => {
    const warning = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = fakeStore();
    const failure = new Error("Permission denied (os error 13)");
    store.removeUnusedMedia.mockRejectedValue(failure);
    await expect(new StoreCleanup(store).clean(cola(["a"]), () => true)).resolves.toBeNull();
    expect(warning).toHaveBeenCalledWith("Falló limpiarAlmacen:", failure);
  });
});
