import { expect, it, vi } from "vitest";
import type { BackendError } from "./backend-error";
import { reportSyncWithLog } from "./report-sync";

it("passes the arguments through and returns the answer, writing nothing", async () => {
  const reportSync = vi.fn(async () => ({ ok: true }));
  const write = vi.fn();
  const wrapped = reportSyncWithLog({ reportSync }, write);
  await expect(wrapped("tok", "v-3", true)).resolves.toStrictEqual({ ok: true });
  expect(reportSync).toHaveBeenCalledWith("tok", "v-3", true);
  expect(write).not.toHaveBeenCalled();
});

it("writes the failure record and throws the same record on", async () => {
  const error: BackendError = { tipo: "servidor", mensaje: "Error de servidor.", status: 502 };
  const write = vi.fn();
  const wrapped = reportSyncWithLog({ reportSync: () => Promise.reject(error) }, write);
  const thrown: unknown = await wrapped("tok", 1, true).catch((e: unknown) => e);
  expect(thrown).toBe(error);
  expect(write).toHaveBeenCalledExactlyOnceWith("[debug] reportSync ERROR", error);
});

it("writes to the console's error level by default", async () => {
  const error: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };
  const logger = vi.spyOn(console, "error").mockImplementation(() => undefined);
  try {
    const wrapped = reportSyncWithLog({ reportSync: () => Promise.reject(error) });
    await expect(wrapped("tok", 1, true)).rejects.toBe(error);
    expect(logger).toHaveBeenCalledExactlyOnceWith("[debug] reportSync ERROR", error);
  } finally {
    logger.mockRestore();
  }
});
