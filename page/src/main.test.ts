import { afterEach, expect, it, vi } from "vitest";
import type { HostIpc } from "./host-ipc";

afterEach(() => {
  delete window.__QUORVIA_IPC__;
  vi.resetModules();
});

it.each([
  ["answers", () => Promise.resolve(null)],
  ["fails", () => Promise.reject(new Error("Command check_for_update not found"))],
])(
  "asks for an update once the document is loaded, and goes on when the host %s",
  async (_, answer) => {
    const invoke = vi.fn<HostIpc["invoke"]>(answer);
    window.__QUORVIA_IPC__ = { invoke, listen: vi.fn(), unlisten: vi.fn() };

    await import("./main");
    expect(invoke).not.toHaveBeenCalled();

    document.dispatchEvent(new Event("DOMContentLoaded"));
    expect(invoke).toHaveBeenCalledExactlyOnceWith("check_for_update", {});
    // A failure that escaped would surface as an unhandled rejection and fail the run.
    await new Promise((resolve) => setTimeout(resolve, 0));
  },
);
