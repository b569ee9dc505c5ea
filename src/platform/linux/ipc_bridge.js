// Injected by the host before any page script runs, in the top frame only. It is the page's
// one way to the host: window.__QUORVIA_IPC__ with invoke, listen and unlisten. Every message
// carries this document's token, so the host serves only this script's callers.
(() => {
  const token = "%QUORVIA_IPC_TOKEN%";
  const channel = window.webkit.messageHandlers.quorviaIpc;

  // The host rejects with an Error; the page receives the bare text.
  const post = (message) =>
    channel.postMessage({ ...message, token }).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });

  // event name -> (subscription id, or a placeholder while the host assigns one) -> handler
  const subscriptions = new Map();
  const handlersOf = (event) => {
    if (!subscriptions.has(event)) subscriptions.set(event, new Map());
    return subscriptions.get(event);
  };

  const ipc = {
    invoke(name, args) {
      return post({ kind: "invoke", name: String(name), args: args ?? {} });
    },
    async listen(event, handler) {
      const name = String(event);
      const handlers = handlersOf(name);
      // Registered before asking, so events the host hands over with the answer are not lost.
      const placeholder = {};
      handlers.set(placeholder, handler);
      try {
        const id = await post({ kind: "listen", event: name });
        handlers.set(id, handler);
        return id;
      } finally {
        handlers.delete(placeholder);
      }
    },
    async unlisten(event, id) {
      handlersOf(String(event)).delete(id);
      await post({ kind: "unlisten", id });
    },
  };

  const deliver = (event, payload) => {
    for (const handler of [...handlersOf(event).values()]) {
      try {
        handler({ payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__QUORVIA_IPC__", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__QUORVIA_IPC_DELIVER__", { value: deliver });
})();
