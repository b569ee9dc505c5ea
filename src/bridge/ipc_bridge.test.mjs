import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test, vi } from "vitest";

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "ipc_bridge.js"), "utf8");

// The host's side of the protocol, as the page protocol speaks it: calls whole or in parts,
// and text answers longer than `longChars` announced and then handed over in parts.
function hostProtocol(host, { longChars = Infinity, partChars = 4 } = {}) {
  let parts = "";
  const longAnswers = new Map();
  // The texts that answer one text from the page.
  return async (text) => {
    // A part after the first may come bare.
    const bare = parts !== "" && !text.startsWith("{") && !text.startsWith("\u001e");
    if (text.startsWith("\u001e+") || bare) {
      const part = bare ? text : text.slice(2);
      host.partsReceived.push(part);
      parts += part;
      return ["\u001e!"];
    }
    if (text.startsWith("\u001e?")) {
      const id = Number(text.slice(2));
      const rest = longAnswers.get(id);
      const piece = rest.slice(0, partChars);
      longAnswers.set(id, rest.slice(partChars));
      return [`\u001e${rest.length > partChars ? "+" : "."}${id}:${piece}`];
    }
    let whole = text;
    if (text.startsWith("\u001e.")) {
      host.partsReceived.push(text.slice(2));
      whole = parts + text.slice(2);
      parts = "";
    }
    const message = JSON.parse(whole);
    const answer = await host.answer(message);
    if (typeof answer.ok === "string" && answer.ok.length > longChars) {
      longAnswers.set(message.id, answer.ok);
      const announced = { id: message.id, long: answer.ok.length, piece: partChars };
      return [`\u001e${JSON.stringify(announced)}`];
    }
    return [JSON.stringify({ id: message.id, ...answer })];
  };
}

// The two kinds of shell: one answers each message directly (a promise of the answer's text,
// rejected with an Error), the other hands the answer back later through the receiver.
const shells = {
  replying: (host, received, options) => {
    const protocol = hostProtocol(host, options);
    return (text) =>
      Promise.resolve().then(async () => {
        const [answer] = await protocol(text);
        if (answer.startsWith("{") && "err" in JSON.parse(answer)) {
          throw new Error(JSON.parse(answer).err);
        }
        return answer;
      });
  },
  delivering: (host, received, options) => {
    const protocol = hostProtocol(host, options);
    return (text) => {
      // Parts are taken in the order they come; answers go back as they are ready.
      protocol(text).then((answers) => answers.forEach((answer) => received(answer)));
      return undefined;
    };
  },
};

// A fresh document's window (and console) with the host's script injected into it, over a
// shell of the given kind. `handle(message)` gives a command's value or throws its error text.
function injectInto(kind, handle, { top = true, partChars, longChars, decodes = false } = {}) {
  const posted = [];
  const window = {};
  window.top = top ? window : {};
  const console = { error: vi.fn() };
  const host = {
    partsReceived: [],
    async answer(message) {
      posted.push(message);
      try {
        return { ok: await handle(message) };
      } catch (error) {
        return { err: String(error) };
      }
    },
    // A host event, as the protocol delivers it.
    deliver(event, payload) {
      host.receive(JSON.stringify({ event, payload }));
    },
  };
  const connect = (receive) => {
    host.receive = receive;
    return shells[kind](host, receive, { partChars, longChars });
  };
  new Function(
    "window",
    "console",
    "Uint8Array",
    `(${source})("token-123", arguments[3], arguments[4]);`,
  )(window, console, decodes ? DecodingUint8Array : Uint8Array, connect, partChars);
  return { window, posted, console, host };
}

// What WebKitGTK and current engines have and Node 20 lacks: Base64 decoded into an array, and
// encoded from one.
class DecodingUint8Array extends Uint8Array {
  setFromBase64(text) {
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
      throw new SyntaxError("not Base64");
    }
    const bytes = Buffer.from(text, "base64");
    this.set(bytes.subarray(0, this.length));
    return { read: text.length, written: Math.min(bytes.length, this.length) };
  }
}
class EncodingUint8Array extends Uint8Array {
  toBase64() {
    return Buffer.from(this).toString("base64");
  }
}

describe.each(Object.keys(shells))("the injected bridge script over a %s shell", (kind) => {
  test("invokes commands with the document's token and rejects with the bare error text", async () => {
    const { window, posted } = injectInto(kind, (message) => {
      if (message.name === "check_for_update") return null;
      throw `Command ${message.name} not found`;
    });
    const ipc = window.__QUORVIA_IPC__;
    await expect(ipc.invoke("check_for_update")).resolves.toBeNull();
    await expect(ipc.invoke("Check_For_Update", { a: 1 })).rejects.toBe(
      "Command Check_For_Update not found",
    );
    expect(posted).toEqual([
      { kind: "invoke", name: "check_for_update", args: {}, id: 1, token: "token-123" },
      { kind: "invoke", name: "Check_For_Update", args: { a: 1 }, id: 2, token: "token-123" },
    ]);
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(() => {
      "use strict";
      window.__QUORVIA_IPC__ = {};
    }).toThrow(TypeError);
  });

  test("matches each answer to its own call when they come back out of order", async () => {
    const gates = new Map();
    const { window } = injectInto(kind, (message) => {
      return new Promise((resolve) => gates.set(message.args.n, resolve));
    });
    const ipc = window.__QUORVIA_IPC__;
    const first = ipc.invoke("load_from_disk", { n: 1 });
    const second = ipc.invoke("load_from_disk", { n: 2 });
    await vi.waitFor(() => expect(gates.size).toBe(2));
    gates.get(2)("two");
    gates.get(1)("one");
    await expect(Promise.all([first, second])).resolves.toEqual(["one", "two"]);
  });

  test("hands every listener the events, also those the host delivers with its answer", async () => {
    let nextId = 1;
    const { window, posted, host } = injectInto(kind, (message) => {
      if (message.kind === "listen") {
        // The host flushes events that waited for this listener before the id arrives.
        host.deliver(message.event, false);
        return nextId++;
      }
      return null;
    });
    const ipc = window.__QUORVIA_IPC__;
    const first = [];
    const second = [];
    const firstId = await ipc.listen("display-power-changed", (e) => first.push(e));
    await ipc.listen("display-power-changed", (e) => second.push(e));
    host.deliver("display-power-changed", true);
    host.deliver("other", true);

    expect(first).toEqual([{ payload: false }, { payload: false }, { payload: true }]);
    expect(second).toEqual([{ payload: false }, { payload: true }]);

    await ipc.unlisten("display-power-changed", firstId);
    host.deliver("display-power-changed", false);
    expect(first).toHaveLength(3);
    expect(second).toEqual([{ payload: false }, { payload: true }, { payload: false }]);
    expect(posted.at(-1)).toEqual({
      kind: "unlisten",
      subscription: firstId,
      id: 3,
      token: "token-123",
    });
  });

  test("a failing listener does not keep the event from the others", async () => {
    let nextId = 1;
    const { window, console, host } = injectInto(kind, () => nextId++);
    const ipc = window.__QUORVIA_IPC__;
    const seen = [];
    await ipc.listen("display-power-changed", () => {
      throw new Error("listener broke");
    });
    await ipc.listen("display-power-changed", (e) => seen.push(e.payload));
    host.deliver("display-power-changed", true);
    expect(seen).toEqual([true]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  test("arguments that are not JSON reject with the error's text and send nothing", async () => {
    const { window, posted } = injectInto(kind, () => null);
    const ipc = window.__QUORVIA_IPC__;
    const cyclic = {};
    cyclic.self = cyclic;
    await expect(ipc.invoke("save_to_disk", { big: 1n })).rejects.toMatch(/BigInt/);
    await expect(ipc.invoke("save_to_disk", cyclic)).rejects.toMatch(/circular/i);
    expect(posted).toEqual([]);
    await expect(ipc.invoke("check_for_update")).resolves.toBeNull();
  });
});

describe.each(Object.keys(shells))("large values over a %s shell", (kind) => {
  test("a long text argument goes in parts that join into the call, token first", async () => {
    const stored = [];
    const { window, posted, host } = injectInto(
      kind,
      (message) => {
        stored.push(message.args.dataBase64);
        return null;
      },
      { partChars: 8 },
    );
    const ipc = window.__QUORVIA_IPC__;
    const value = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY" + '"\\\u00e9\ud83d\ude00';
    await expect(ipc.invoke("save_to_disk", { key: "k", dataBase64: value, n: 1 })).resolves.toBe(
      null,
    );
    expect(stored).toEqual([value]);
    expect(posted[0]).toEqual({
      token: "token-123",
      id: 1,
      kind: "invoke",
      name: "save_to_disk",
      args: { key: "k", dataBase64: value, n: 1 },
    });
    expect(host.partsReceived.length).toBeGreaterThan(4);
    expect(host.partsReceived[0].startsWith('{"token":"token-123","id":1,')).toBe(true);
  });

  test.each([
    ["the engine's encoder", EncodingUint8Array],
    ["btoa", Uint8Array],
  ])("bytes given for arguments go as their Base64, long ones in parts (%s)", async (_, Bytes) => {
    const encoded = vi.spyOn(EncodingUint8Array.prototype, "toBase64");
    const { window, posted, host } = injectInto(kind, () => null, { partChars: 8 });
    const long = Bytes.from({ length: 20 }, (_, i) => 250 - i * 11);
    const short = Bytes.of(1, 2, 3, 4);
    const args = { key: "k", dataBase64: long, s: short, empty: Bytes.of() };
    await window.__QUORVIA_IPC__.invoke("save_to_disk", args);
    expect(posted[0].args).toEqual({
      key: "k",
      dataBase64: Buffer.from(long).toString("base64"),
      s: "AQIDBA==",
      empty: "",
    });
    expect(host.partsReceived.length).toBeGreaterThan(3);
    expect(encoded.mock.calls.length > 0).toBe(Bytes === EncodingUint8Array);
    encoded.mockRestore();
  });

  test("calls made while another is sent in parts go after it, in order", async () => {
    const { window, posted } = injectInto(kind, (message) => message.args.n ?? null, {
      partChars: 4,
    });
    const ipc = window.__QUORVIA_IPC__;
    const calls = [
      ipc.invoke("a", { n: 1 }),
      ipc.invoke("save_to_disk", { dataBase64: "AAAABBBBCCCCDDDD" }),
      ipc.invoke("b", { n: 2 }),
      ipc.invoke("c", { n: 3 }),
    ];
    await expect(Promise.all(calls)).resolves.toEqual([1, null, 2, 3]);
    expect(posted.map((message) => message.name)).toEqual(["a", "save_to_disk", "b", "c"]);
  });

  test("a long text answer is fetched in parts and resolves whole", async () => {
    const value = "0123456789".repeat(7);
    const { window } = injectInto(
      kind,
      (message) => (message.name === "load_from_disk" ? value : "short"),
      { partChars: 16, longChars: 20 },
    );
    const ipc = window.__QUORVIA_IPC__;
    const [long, short] = await Promise.all([
      ipc.invoke("load_from_disk", { key: "k" }),
      ipc.invoke("other"),
    ]);
    expect(long).toBe(value);
    expect(short).toBe("short");
  });

  test.each([
    ["an engine that decodes into arrays gets the bytes", true, (bytes) => [...bytes]],
    ["other engines get the text", false, (bytes) => Buffer.from(bytes).toString("base64")],
  ])("a long answer asked for as bytes: %s", async (_, decodes, expected) => {
    const bytes = Uint8Array.from({ length: 71 }, (_, i) => (i * 37) % 256);
    const value = Buffer.from(bytes).toString("base64");
    const { window } = injectInto(kind, () => value, { partChars: 16, longChars: 20, decodes });
    const answer = await window.__QUORVIA_IPC__.invoke("load_from_disk", {}, { bytes: true });
    expect(ArrayBuffer.isView(answer) ? [...answer] : answer).toEqual(expected(bytes));
    await expect(window.__QUORVIA_IPC__.invoke("load_from_disk", {})).resolves.toBe(value);
  });

  test("a long answer asked for as bytes that is not Base64 rejects its call", async () => {
    const { window } = injectInto(kind, () => "QUJD".repeat(8) + "*not Base64*", {
      partChars: 16,
      longChars: 20,
      decodes: true,
    });
    await expect(
      window.__QUORVIA_IPC__.invoke("load_from_disk", {}, { bytes: true }),
    ).rejects.toBe("malformed answer from the host");
  });
});

// A shell without replies that the test drives by hand: what the script sent, and the host's
// way back to it.
function handDrivenShell(partChars) {
  const sent = [];
  let receiver;
  const window = {};
  window.top = window;
  const connect = (receive) => {
    receiver = receive;
    return (text) => {
      sent.push(text);
    };
  };
  new Function("window", "console", `(${source})("token-123", arguments[2], arguments[3]);`)(
    window,
    { error: vi.fn() },
    connect,
    partChars,
  );
  return { window, sent, receive: (text) => receiver(text) };
}

describe("the injected bridge script", () => {
  test("over a shell without replies, keeps at most two parts waiting for the host", async () => {
    const { window, sent, receive } = handDrivenShell(4);
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    const value = "AAAABBBBCCCCDDDDEEEE";
    const call = window.__QUORVIA_IPC__.invoke("save_to_disk", { dataBase64: value });
    const parts = () => sent.filter((text) => !text.startsWith("\u001e.")).length;
    let taken = 0;
    await flush();
    expect(parts()).toBe(2);
    while (!sent.at(-1).startsWith("\u001e.")) {
      expect(parts() - taken).toBeGreaterThan(0);
      expect(parts() - taken).toBeLessThanOrEqual(2);
      receive("\u001e!");
      taken += 1;
      await flush();
    }
    expect(taken).toBe(parts());
    const unmarked = (text) => (text.startsWith("\u001e") ? text.slice(2) : text);
    expect(sent.slice(1, -1).every((text) => !text.startsWith("\u001e"))).toBe(true);
    expect(JSON.parse(sent.map(unmarked).join("")).args).toEqual({
      dataBase64: value,
    });
    receive(JSON.stringify({ id: 1, ok: null }));
    await expect(call).resolves.toBe(null);
  });

  test.each([
    ["with its piece size, two pieces ahead and none past the last", ',"piece":4', [2, 3, 3]],
    ["without a piece size, one piece at a time", "", [1, 2, 3]],
  ])("over a shell without replies, asks for a long answer %s", async (_, piece, asks) => {
    const { window, sent, receive } = handDrivenShell();
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    const call = window.__QUORVIA_IPC__.invoke("load_from_disk", { key: "k" });
    const asked = () => sent.filter((text) => text === "\u001e?1").length;
    receive(`\u001e{"id":1,"long":12${piece}}`);
    await flush();
    const seen = [asked()];
    for (const part of ["\u001e+1:abcd", "\u001e+1:efgh"]) {
      receive(part);
      await flush();
      seen.push(asked());
    }
    expect(seen).toEqual(asks);
    receive("\u001e.1:ijkl");
    await expect(call).resolves.toBe("abcdefghijkl");
  });

  test("ignores texts from the host that are not messages and keeps working", async () => {
    const { window, console, host } = injectInto("delivering", () => "fine");
    for (const text of ["not json", "null", "7", '{"id":99,"ok":1}']) host.receive(text);
    expect(console.error).toHaveBeenCalledTimes(3);
    await expect(window.__QUORVIA_IPC__.invoke("check_for_update")).resolves.toBe("fine");
  });

  test("a reply that is not an answer's text rejects its call", async () => {
    const window = { console: { error: vi.fn() } };
    window.top = window;
    new Function("window", "console", `(${source})("t", arguments[2]);`)(window, window.console, () =>
      () => Promise.resolve(42),
    );
    await expect(window.__QUORVIA_IPC__.invoke("check_for_update")).rejects.toBe(
      "malformed answer from the host",
    );
  });

  test("stays out of frames inside the page", () => {
    const { window, host } = injectInto("replying", () => null, { top: false });
    expect(window.__QUORVIA_IPC__).toBeUndefined();
    expect(host.receive).toBeUndefined();
  });
});
