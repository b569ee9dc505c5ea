// Injected by the host before any page script runs. It is the page's one way to the host:
// window.__QUORVIA_IPC__ with invoke, listen and unlisten. The host runs it as
// (this function)(token, connect): every message carries `token`, so the host serves only this
// script's callers; `connect` is the shell's channel, called once with the receiver of the
// host's texts and returning the sender of this script's texts.
(token, connect) => {
  // A frame inside the page never reaches the host.
  if (window.top !== window) return;

  const errorText = (error) => (error instanceof Error ? error.message : String(error));

  // event name -> (subscription id, or a placeholder while the host assigns one) -> handler
  const subscriptions = new Map();
  const handlersOf = (event) => {
    if (!subscriptions.has(event)) subscriptions.set(event, new Map());
    return subscriptions.get(event);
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

  // request id -> the settle functions of its promise
  const pending = new Map();
  let lastId = 0;

  const parse = (text) => {
    try {
      const message = JSON.parse(text);
      return message !== null && typeof message === "object" ? message : null;
    } catch {
      return null;
    }
  };

  // The page receives the value, or the bare error text as the rejection.
  const settle = (id, answer) => {
    const waiting = pending.get(id);
    if (waiting === undefined) return;
    pending.delete(id);
    if (answer === null) waiting.reject("malformed answer from the host");
    else if ("err" in answer) waiting.reject(String(answer.err));
    else waiting.resolve(answer.ok);
  };

  // Answers ({"id", "ok"} or {"id", "err"}) and events ({"event", "payload"}) from the host.
  const receive = (text) => {
    const message = parse(text);
    if (message === null) console.error("malformed message from the host");
    else if (typeof message.event === "string") deliver(message.event, message.payload);
    else settle(message.id, message);
  };

  const send = connect(receive);

  const post = (message) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      let sent;
      try {
        const text = JSON.stringify({ ...message, id, token });
        pending.set(id, { resolve, reject });
        sent = send(text);
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
        return;
      }
      // A shell that answers directly settles the message itself; the others deliver the answer.
      if (sent !== undefined && typeof sent.then === "function") {
        sent.then(
          (answer) => settle(id, typeof answer === "string" ? parse(answer) : null),
          (error) => settle(id, { err: errorText(error) }),
        );
      }
    });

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
      await post({ kind: "unlisten", subscription: id });
    },
  };

  Object.defineProperty(window, "__QUORVIA_IPC__", { value: Object.freeze(ipc) });
}
