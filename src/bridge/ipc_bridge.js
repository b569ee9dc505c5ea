// Injected by the host before any page script runs. It is the page's one way to the host:
// window.__QUORVIA_IPC__ with invoke, listen and unlisten. The host runs it as
// (this function)(token, connect): every message carries `token`, so the host serves only this
// script's callers; `connect` is the shell's channel, called once with the receiver of the
// host's texts and returning the sender of this script's texts.
//
// Large values cross in parts, so that neither side ever copies them whole: a call whose
// argument is a long text is sent as several texts, "\u001e+" + part and a last "\u001e." + part,
// which joined are the call's JSON text, each "+" part answered by the host with "\u001e!" and at
// most two of them unanswered (a "+" part after the first goes bare, without its marker, when it
// starts with neither "{" nor "\u001e": the engine then sends the slice as it is, not a copy); a
// long text answer is announced as
// "\u001e{"id":..,"long":length,"piece":characters per piece}" and fetched with "\u001e?" + id,
// each reply "\u001e+id:" + characters, the last one "\u001e.id:" + characters; two pieces are
// asked for ahead, so that the host makes the next while the page takes one. A call invoked with
// { bytes: true } gets a long answer as the bytes its Base64 encodes, decoded piece by piece as
// they come, where the engine decodes into an array (other answers stay texts). `partChars` is
// the size of a part.
(token, connect, partChars = 1 << 20) => {
  // A frame inside the page never reaches the host.
  if (window.top !== window) return;

  const PART = "\u001e";
  const NEEDS_ESCAPING = /["\\\u0000-\u001f\ud800-\udfff]/;
  const DECODES_IN_PLACE = typeof Uint8Array.prototype.setFromBase64 === "function";

  // Bytes given for an argument go as their Base64 text (the engine's encoder, else btoa over
  // slices of whole triplets).
  const base64Of = (bytes) => {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x3000) {
      text += btoa(String.fromCharCode.apply(null, bytes.subarray(at, at + 0x3000)));
    }
    return text;
  };
  const isBytes = (value) => value instanceof Uint8Array;
  const base64Length = (bytes) => Math.ceil(bytes.length / 3) * 4;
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

  // request id -> the settle functions of its promise, and the parts of a long answer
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

  let send;
  // While a call is sent in parts, the texts after it wait in line, so that none lands between
  // its parts and none overtakes another.
  let inLine = 0;
  let line = Promise.resolve();
  const inTurn = (sendIt) => {
    inLine += 1;
    line = line
      .then(sendIt)
      .catch((error) => console.error(error))
      .finally(() => {
        inLine -= 1;
      });
  };
  const whenNoParts = (sendIt) => {
    if (inLine === 0) sendIt();
    else inTurn(sendIt);
  };

  // One text to the host. With a shell that answers directly, its reply goes to `replied`.
  const sendText = (text, replied) => {
    const sent = send(text);
    if (sent !== undefined && typeof sent.then === "function") {
      return sent.then(
        (reply) => replied(typeof reply === "string" ? reply : null),
        (error) => replied(null, errorText(error)),
      );
    }
    return undefined;
  };

  // The characters of a long answer, fetched part by part.
  const fetchLong = (id) =>
    whenNoParts(() =>
      sendText(PART + "?" + id, (reply, error) => {
        if (error !== undefined) settle(id, { err: error });
        else if (reply === null) settle(id, null);
        else receive(reply, id);
      }),
    );

  // Answers ({"id", "ok"} or {"id", "err"}), parts of long answers and events
  // ({"event", "payload"}) from the host. `repliedTo` is the call a direct reply belongs to.
  const receive = (text, repliedTo) => {
    if (text.startsWith(PART)) {
      receivePart(text, repliedTo);
      return;
    }
    const message = parse(text);
    if (message === null) {
      if (repliedTo === undefined) console.error("malformed message from the host");
      else settle(repliedTo, null);
    } else if (typeof message.event === "string") deliver(message.event, message.payload);
    else settle(repliedTo ?? message.id, message);
  };

  // Resolved in order as the host takes the parts sent over a shell that does not reply directly.
  const partsTaken = [];

  const receivePart = (text, repliedTo) => {
    const kind = text[1];
    if (kind === "!") {
      partsTaken.shift()?.();
      return;
    }
    if (kind === "{") {
      const announced = parse(text.slice(1));
      const id = announced?.id ?? repliedTo;
      const waiting = pending.get(id);
      if (waiting === undefined) return;
      if (typeof announced?.long !== "number") {
        settle(id, null);
        return;
      }
      const piece = announced.piece;
      waiting.long = {
        length: announced.long,
        // The characters so far, or the bytes they decode to.
        parts: [],
        bytes: waiting.bytes ? new Uint8Array(Math.floor(announced.long / 4) * 3) : null,
        written: 0,
        received: 0,
        asked: 0,
        taken: 0,
        // Without a piece size the page cannot tell which piece is the last: one at a time.
        pieces: typeof piece === "number" && piece > 0 ? Math.ceil(announced.long / piece) : null,
      };
      if (announced.long === 0) settle(id, { ok: "" });
      else askAhead(id, waiting.long);
      return;
    }
    const colon = text.indexOf(":");
    const id = Number(text.slice(2, colon));
    const waiting = pending.get(id);
    if (waiting?.long === undefined || (kind !== "+" && kind !== ".")) {
      if (repliedTo !== undefined) settle(repliedTo, null);
      else console.error("malformed message from the host");
      return;
    }
    const { long } = waiting;
    const characters = text.slice(colon + 1);
    if (long.bytes === null) {
      long.parts.push(characters);
    } else if (!decodeInto(long, characters)) {
      settle(id, null);
      return;
    }
    long.taken += 1;
    long.received += characters.length;
    if (kind === "+") {
      askAhead(id, long);
    } else if (long.received !== long.length) {
      settle(id, null);
    } else if (long.bytes === null) {
      const value = long.parts.join("");
      long.parts = [];
      settle(id, { ok: value });
    } else {
      settle(id, { ok: long.bytes.subarray(0, long.written) });
    }
  };

  // Each piece but the last holds whole quads without padding, so it decodes on its own.
  const decodeInto = (long, characters) => {
    try {
      const { read, written } = long.bytes.subarray(long.written).setFromBase64(characters);
      long.written += written;
      return read === characters.length;
    } catch {
      return false;
    }
  };

  const askAhead = (id, long) => {
    const ahead = long.pieces === null ? 1 : 2;
    while (
      long.asked - long.taken < ahead &&
      (long.pieces === null || long.asked < long.pieces)
    ) {
      long.asked += 1;
      fetchLong(id);
    }
  };

  send = connect((text) => receive(text));

  const isLong = (value) =>
    (typeof value === "string" && value.length > partChars) ||
    (isBytes(value) && base64Length(value) > partChars);

  const isArgumentObject = (args) =>
    args !== null && typeof args === "object" && !Array.isArray(args);

  // The arguments with bytes that go whole turned into their text.
  const shortBytesAsText = (args) => {
    if (!isArgumentObject(args)) return args;
    const entries = Object.entries(args);
    const goesWhole = (value) => isBytes(value) && !isLong(value);
    if (!entries.some(([, value]) => goesWhole(value))) return args;
    return Object.fromEntries(
      entries.map(([key, value]) => [key, goesWhole(value) ? base64Of(value) : value]),
    );
  };

  // The JSON text of a call whose arguments hold texts (or bytes) longer than a part, in parts
  // made one at a time: each long text is escaped slice by slice, long bytes are encoded slice by
  // slice. The token leads, so the host knows whom it reads for. Null for a call that goes whole.
  const textInParts = (message) => {
    const { args } = message;
    if (!isArgumentObject(args)) return null;
    const members = Object.entries(args);
    if (!members.some(([, value]) => isLong(value))) return null;
    const head = JSON.stringify({ token, id: message.id, kind: message.kind, name: message.name });
    // Small members are written now, so that one that is not JSON fails the call at once.
    const written = members.map(([key, value]) => (isLong(value) ? null : JSON.stringify(value)));
    const partBytes = Math.max(1, Math.floor(partChars / 4)) * 3;
    return (function* parts() {
      let current = head.slice(0, -1) + ',"args":{';
      let first = true;
      for (const [index, [key, value]] of members.entries()) {
        if (written[index] === undefined) continue;
        current += (first ? "" : ",") + JSON.stringify(key) + ":";
        first = false;
        if (written[index] !== null) {
          current += written[index];
          continue;
        }
        current += '"';
        if (isBytes(value)) {
          for (let at = 0; at < value.length; at += partBytes) {
            yield current + base64Of(value.subarray(at, at + partBytes));
            current = "";
          }
          current = '"';
          continue;
        }
        // A text with nothing JSON escapes (Base64 never has) goes as slices of itself, which
        // the engine shares with the text instead of copying.
        const plain = !NEEDS_ESCAPING.test(value);
        for (let at = 0; at < value.length; at += partChars) {
          const slice = value.slice(at, at + partChars);
          yield current + (plain ? slice : JSON.stringify(slice).slice(1, -1));
          current = "";
        }
        current = '"';
      }
      yield current + "}}";
    })();
  };

  const post = (message, { bytes = false } = {}) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      let parts;
      let text;
      try {
        const call = { ...message, id, args: shortBytesAsText(message.args) };
        parts = textInParts(call);
        if (parts === null) text = JSON.stringify({ ...call, token });
        pending.set(id, { resolve, reject, bytes: bytes && DECODES_IN_PLACE });
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
        return;
      }
      const replied = (reply, error) => {
        if (error !== undefined) settle(id, { err: error });
        else if (reply === null) settle(id, null);
        else receive(reply, id);
      };
      const sendWhole = () => {
        try {
          sendText(text, replied);
        } catch (error) {
          settle(id, { err: errorText(error) });
        }
      };
      if (parts === null) {
        whenNoParts(sendWhole);
        return;
      }
      const sendParts = async () => {
        try {
          // Two parts on their way at most: the page makes the next while the host reads one.
          // The host's "!" comes as the reply of a shell that answers directly, else as a text
          // of its own.
          const inFlight = [];
          let part = parts.next();
          for (;;) {
            const next = parts.next();
            if (next.done) {
              await Promise.all(inFlight);
              await sendText(PART + "." + part.value, replied);
              return;
            }
            if (inFlight.length === 2) await inFlight.shift();
            const bare = !part.value.startsWith("{") && !part.value.startsWith(PART);
            const sent = sendText(bare ? part.value : PART + "+" + part.value, () => {});
            inFlight.push(sent ?? new Promise((resolve) => partsTaken.push(resolve)));
            part = next;
          }
        } catch (error) {
          settle(id, { err: errorText(error) });
        }
      };
      inTurn(sendParts);
    });

  const ipc = {
    invoke(name, args, options) {
      return post(
        { kind: "invoke", name: String(name), args: args ?? {} },
        { bytes: options?.bytes === true },
      );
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
