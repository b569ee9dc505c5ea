import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test, vi } from "vitest";

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "ipc_bridge.js"), "utf8");

// A fresh document's window (and console) whose script message handler answers each message with
// `answer(message)`, with the host's script injected into it.
function injectInto(answer) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        quorviaIpc: {
          postMessage(message) {
            posted.push(message);
            return answer(message);
          },
        },
      },
    },
  };
  const console = { error: vi.fn() };
  new Function("window", "console", source.replace("%QUORVIA_IPC_TOKEN%", "token-123"))(
    window,
    console,
  );
  return { window, posted, console };
}

describe("the injected bridge script", () => {
  test("invokes commands with the document's token and rejects with the bare error text", async () => {
    const { window, posted } = injectInto(async (message) => {
      if (message.name === "check_for_update") return null;
      throw new Error(`Command ${message.name} not found`);
    });
    const ipc = window.__QUORVIA_IPC__;
    await expect(ipc.invoke("check_for_update")).resolves.toBeNull();
    await expect(ipc.invoke("Check_For_Update", { a: 1 })).rejects.toBe(
      "Command Check_For_Update not found",
    );
    expect(posted).toEqual([
      { kind: "invoke", name: "check_for_update", args: {}, token: "token-123" },
      { kind: "invoke", name: "Check_For_Update", args: { a: 1 }, token: "token-123" },
    ]);
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(() => {
      "use strict";
      window.__QUORVIA_IPC__ = {};
    }).toThrow(TypeError);
  });

  test("hands every listener the events, also those the host delivers with its answer", async () => {
    let nextId = 1;
    const { window, posted } = injectInto(async (message) => {
      if (message.kind === "listen") {
        // The host flushes events that waited for this listener before the id arrives.
        window.__QUORVIA_IPC_DELIVER__(message.event, false);
        return nextId++;
      }
      return null;
    });
    const ipc = window.__QUORVIA_IPC__;
    const first = [];
    const second = [];
    const firstId = await ipc.listen("display-power-changed", (e) => first.push(e));
    await ipc.listen("display-power-changed", (e) => second.push(e));
    window.__QUORVIA_IPC_DELIVER__("display-power-changed", true);
    window.__QUORVIA_IPC_DELIVER__("other", true);

    expect(first).toEqual([{ payload: false }, { payload: false }, { payload: true }]);
    expect(second).toEqual([{ payload: false }, { payload: true }]);

    await ipc.unlisten("display-power-changed", firstId);
    window.__QUORVIA_IPC_DELIVER__("display-power-changed", false);
    expect(first).toHaveLength(3);
    expect(second).toEqual([{ payload: false }, { payload: true }, { payload: false }]);
    expect(posted.at(-1)).toEqual({ kind: "unlisten", id: firstId, token: "token-123" });
  });

  test("a failing listener does not keep the event from the others", async () => {
    let nextId = 1;
    const { window, console } = injectInto(async () => nextId++);
    const ipc = window.__QUORVIA_IPC__;
    const seen = [];
    await ipc.listen("display-power-changed", () => {
      throw new Error("listener broke");
    });
    await ipc.listen("display-power-changed", (e) => seen.push(e.payload));
    window.__QUORVIA_IPC_DELIVER__("display-power-changed", true);
    expect(seen).toEqual([true]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});
