import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test, vi } from "vitest";

const here = import.meta.dirname;
const bridge = readFileSync(join(here, "../../../bridge/ipc_bridge.js"), "utf8");
const channel = readFileSync(join(here, "page_channel.js"), "utf8");

// A document of the WebView2 shell: chrome.webview as the engine offers it, and the shared
// bridge script composed with this shell's channel as the host injects it.
function documentWithBridge({ top = true } = {}) {
  const window = { console: { error: vi.fn() } };
  window.top = top ? window : {};
  const webview = new EventTarget();
  webview.addEventListener = vi.fn(webview.addEventListener.bind(webview));
  webview.postMessage = vi.fn();
  window.chrome = { webview };
  new Function("window", "console", `(${bridge})("token-9", ${channel});`)(window, window.console);
  // What the host's PostWebMessageAsString does.
  const hostSends = (text) => webview.dispatchEvent(new MessageEvent("message", { data: text }));
  return { window, webview, hostSends };
}

describe("the page's channel under WebView2", () => {
  test("posts each call as text and settles it with the answer the host posts back", async () => {
    const { window, webview, hostSends } = documentWithBridge();
    const ipc = window.__QUORVIA_IPC__;
    const stored = ipc.invoke("load_from_disk", { key: "k" });
    const refused = ipc.invoke("nope");

    const sent = webview.postMessage.mock.calls.map(([text]) => text);
    expect(sent.every((text) => typeof text === "string")).toBe(true);
    const [load, nope] = sent.map((text) => JSON.parse(text));
    expect(load).toEqual({
      kind: "invoke",
      name: "load_from_disk",
      args: { key: "k" },
      id: 1,
      token: "token-9",
    });

    hostSends(JSON.stringify({ id: nope.id, err: "Command nope not found" }));
    hostSends(JSON.stringify({ id: load.id, ok: "AAE=" }));
    await expect(stored).resolves.toBe("AAE=");
    await expect(refused).rejects.toBe("Command nope not found");
  });

  test("hands host events to the page's listeners", async () => {
    const { window, webview, hostSends } = documentWithBridge();
    const seen = [];
    const listening = window.__QUORVIA_IPC__.listen("display-power-changed", (e) => seen.push(e));
    const asked = JSON.parse(webview.postMessage.mock.calls[0][0]);
    hostSends(JSON.stringify({ id: asked.id, ok: 1 }));
    await expect(listening).resolves.toBe(1);
    hostSends(JSON.stringify({ event: "display-power-changed", payload: false }));
    expect(seen).toEqual([{ payload: false }]);
  });

  test("a frame inside the page neither listens to nor posts to the host", () => {
    const { window, webview } = documentWithBridge({ top: false });
    expect(window.__QUORVIA_IPC__).toBeUndefined();
    expect(webview.addEventListener).not.toHaveBeenCalled();
    expect(webview.postMessage).not.toHaveBeenCalled();
  });
});
