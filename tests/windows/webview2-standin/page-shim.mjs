// The page's end of chrome.webview and of new windows. It runs first in every frame; the binding
// it sends through exists only in the frames of the controller's own renderer (Runtime.addBinding),
// and the engine takes messages from the top-level document alone, as the runtime does.
export const BINDING = "__quorviaStandinWebView";
export const DELIVER = "quorvia.standin.deliver";
export const PAGE_SHIM = `(() => {
  const send = globalThis[${JSON.stringify(BINDING)}];
  try { delete globalThis[${JSON.stringify(BINDING)}]; } catch {}
  const events = new EventTarget();
  const webview = {
    postMessage(value) {
      const json = JSON.stringify(value);
      if (json === undefined) throw new TypeError("chrome.webview.postMessage: the value has no JSON form");
      if (send) send(JSON.stringify({ t: "message", json, isString: typeof value === "string" }));
    },
    addEventListener: (...args) => events.addEventListener(...args),
    removeEventListener: (...args) => events.removeEventListener(...args),
    dispatchEvent: (event) => events.dispatchEvent(event),
  };
  Object.defineProperty(globalThis, Symbol.for(${JSON.stringify(DELIVER)}), {
    value: (json) => events.dispatchEvent(new MessageEvent("message", { data: JSON.parse(json) })),
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  globalThis.chrome.webview = webview;
  const ask = (url) => {
    let uri;
    try { uri = new URL(url === undefined || url === null || url === "" ? "about:blank" : String(url), document.baseURI).href; }
    catch { uri = String(url); }
    if (send) send(JSON.stringify({ t: "window", uri, userInitiated: navigator.userActivation?.isActive === true }));
  };
  const open = globalThis.open;
  globalThis.open = function (url, target, features) {
    const name = String(target ?? "").toLowerCase();
    if (name === "_self" || name === "_parent" || name === "_top") return open.call(this, url, target, features);
    ask(url);
    return null;
  };
  // A link to a new window: the runtime asks the host; nothing opens by itself.
  globalThis.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href || String(link.target).toLowerCase() !== "_blank") return;
    event.preventDefault();
    ask(link.href);
  });
})();`;
