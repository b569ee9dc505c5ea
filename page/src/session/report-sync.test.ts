import { expect, it, vi } from "vitest";
import type { BackendError } from "./backend-error";
import { reportSyncConRegistro } from "./report-sync";

it("passes the arguments through and returns the answer, writing nothing", async () => {
  const reportSync = vi.fn(async () => ({ ok: true }));
  const escribir = vi.fn();
  const envuelto = reportSyncConRegistro({ reportSync }, escribir);
  await expect(envuelto("tok", "v-3", true)).resolves.toStrictEqual({ ok: true });
  expect(reportSync).toHaveBeenCalledWith("tok", "v-3", true);
  expect(escribir).not.toHaveBeenCalled();
});

it("writes the failure record and throws the same record on", async () => {
  const error: BackendError = { tipo: "servidor", mensaje: "Error de servidor.", status: 502 };
  const escribir = vi.fn();
  const envuelto = reportSyncConRegistro({ reportSync: () => Promise.reject(error) }, escribir);
  const lanzado: unknown = await envuelto("tok", 1, true).catch((e: unknown) => e);
  expect(lanzado).toBe(error);
  expect(escribir).toHaveBeenCalledExactlyOnceWith("[debug] reportSync ERROR", error);
});

it("writes to the console's error level by default", async () => {
  const error: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };
  const consola = vi.spyOn(console, "error").mockImplementation(() => undefined);
  try {
    const envuelto = reportSyncConRegistro({ reportSync: () => Promise.reject(error) });
    await expect(envuelto("tok", 1, true)).rejects.toBe(error);
    expect(consola).toHaveBeenCalledExactlyOnceWith("[debug] reportSync ERROR", error);
  } finally {
    consola.mockRestore();
  }
});
