import { afterEach, describe, expect, it, test, vi } from "vitest";
import type { HostEvent, HostIpc } from "./host-ipc";
import {
  NativePlatform,
  base64ToBytes,
  base64ToBytesThroughDataAddresses,
  engineBase64,
  hostIpcFromWindow,
  type ByteSource,
  type NativeBase64,
} from "./native-platform";

function fakeIpc(answer: unknown = null) {
  const ipc = {
    invoke: vi.fn<HostIpc["invoke"]>().mockResolvedValue(answer),
    listen: vi.fn<HostIpc["listen"]>().mockResolvedValue(7),
    unlisten: vi.fn<HostIpc["unlisten"]>().mockResolvedValue(undefined),
  };
  return { ipc, platform: new NativePlatform(ipc) };
}

const bytes = (...values: number[]) => new Uint8Array(values);
const allByteValues = new Uint8Array(256).map((_, i) => i);
// An independent reference encoder for the expected texts.
const reference = (data: Uint8Array) => btoa(String.fromCharCode(...data));

type Call = (platform: NativePlatform) => Promise<unknown>;

describe("NativePlatform commands", () => {
  test.each<[string, Call, string, object, unknown, unknown]>([
    ["enterKiosk", (p) => p.enterKiosk(), "enter_kiosk", {}, null, undefined],
    ["preventSleep", (p) => p.preventSleep(true), "prevent_sleep", { on: true }, null, undefined],
    [
      "setDisplayPower",
      (p) => p.setDisplayPower(false),
      "set_display_power",
      { on: false },
      null,
      undefined,
    ],
    [
      "esModernStandbyOnly",
      (p) => p.esModernStandbyOnly(),
      "es_modern_standby_only",
      {},
      true,
      true,
    ],
    ["setBrightness", (p) => p.setBrightness(70), "set_brightness", { nivel: 70 }, false, false],
    [
      "saveToDisk",
      (p) => p.saveToDisk("horario-pantalla-apagada", bytes(1, 2, 3)),
      "save_to_disk",
      { key: "horario-pantalla-apagada", dataBase64: bytes(1, 2, 3) },
      null,
      undefined,
    ],
    [
      "loadFromDisk",
      (p) => p.loadFromDisk("ultimo-contenido-conocido"),
      "load_from_disk",
      { key: "ultimo-contenido-conocido" },
      "AQID",
      bytes(1, 2, 3),
    ],
    [
      "guardarSecreto",
      (p) => p.guardarSecreto("sesion-dsp-token", new TextEncoder().encode("tok")),
      "guardar_secreto",
      { key: "sesion-dsp-token", dataBase64: new TextEncoder().encode("tok") },
      null,
      undefined,
    ],
    [
      "leerSecreto",
      (p) => p.leerSecreto("sesion-dsp-token"),
      "leer_secreto",
      { key: "sesion-dsp-token" },
      "dG9r",
      new TextEncoder().encode("tok"),
    ],
    ["checkForUpdate", (p) => p.checkForUpdate(), "check_for_update", {}, null, undefined],
    [
      "writeLog",
      (p) => p.writeLog([{ level: "warn", message: "Falló el heartbeat:", time: 5 }], 3),
      "write_log",
      { entries: [{ level: "warn", message: "Falló el heartbeat:", time: 5 }], dropped: 3 },
      null,
      undefined,
    ],
    [
      "removeUnusedMedia",
      (p) => p.removeUnusedMedia(["0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"]),
      "remove_unused_media",
      { keep: ["0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"] },
      2,
      2,
    ],
    [
      "partialMedia",
      (p) => p.partialMedia("0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69"),
      "partial_media",
      { id: "0b7e5c1a-2f3d-4c5b-8a9e-1f2d3c4b5a69" },
      { size: 3, total: 9, validator: '"e"' },
      { size: 3, total: 9, validator: '"e"' },
    ],
    ["partialMedia of none", (p) => p.partialMedia("i"), "partial_media", { id: "i" }, null, null],
    [
      "beginPartialMedia",
      (p) => p.beginPartialMedia("i", 9, '"e"'),
      "begin_partial_media",
      { id: "i", total: 9, validator: '"e"' },
      null,
      undefined,
    ],
    [
      "appendPartialMedia",
      (p) => p.appendPartialMedia("i", 3, bytes(1, 2)),
      "append_partial_media",
      { id: "i", offset: 3, dataBase64: bytes(1, 2) },
      5,
      5,
    ],
    [
      "completePartialMedia",
      (p) => p.completePartialMedia("i"),
      "complete_partial_media",
      { id: "i" },
      null,
      undefined,
    ],
    [
      "discardPartialMedia",
      (p) => p.discardPartialMedia("i"),
      "discard_partial_media",
      { id: "i" },
      null,
      undefined,
    ],
  ])("%s sends %s", async (_, call, command, args, answer, expected) => {
    const { ipc, platform } = fakeIpc(answer);

    await expect(call(platform)).resolves.toEqual(expected);

    expect(ipc.invoke).toHaveBeenCalledTimes(1);
    expect(ipc.invoke.mock.calls[0]?.slice(0, 2)).toEqual([command, args]);
  });

  test.each<[string, Call]>([
    ["loadFromDisk", (p) => p.loadFromDisk("k")],
    ["leerSecreto", (p) => p.leerSecreto("k")],
  ])("%s asks for bytes and takes them as they come", async (_, call) => {
    const stored = bytes(0, 1, 2, 3, 4, 5).subarray(1, 4);
    const { ipc, platform } = fakeIpc(stored);

    await expect(call(platform)).resolves.toEqual(bytes(1, 2, 3));
    expect(ipc.invoke.mock.calls[0]?.[2]).toEqual({ bytes: true });
  });

  test.each<[string, ByteSource, Uint8Array]>([
    ["an empty byte array", new Uint8Array(0), bytes()],
    ["an empty array buffer", new ArrayBuffer(0), bytes()],
    ["an empty blob", new Blob([]), bytes()],
    ["an array buffer", allByteValues.slice().buffer, allByteValues],
    ["a blob", new Blob([allByteValues]), allByteValues],
    ["a view on part of a buffer", viewInsideLargerBuffer(allByteValues), allByteValues],
  ])("saving %s sends its bytes", async (_, data, sent) => {
    const { ipc, platform } = fakeIpc();

    await platform.saveToDisk("sesion-dsp-token", data);
    await platform.guardarSecreto("sesion-dsp-token", data);

    expect(ipc.invoke.mock.calls).toEqual([
      ["save_to_disk", { key: "sesion-dsp-token", dataBase64: sent }],
      ["guardar_secreto", { key: "sesion-dsp-token", dataBase64: sent }],
    ]);
  });

  test.each<[string, Call, unknown]>([
    ["loadFromDisk", (p) => p.loadFromDisk("k"), null],
    ["loadFromDisk", (p) => p.loadFromDisk("k"), ""],
    ["leerSecreto", (p) => p.leerSecreto("k"), null],
    ["leerSecreto", (p) => p.leerSecreto("k"), ""],
    ["loadFromDisk", (p) => p.loadFromDisk("k"), new Uint8Array(0)],
  ])("%s reads %j as absent", async (_, call, answer) => {
    const { platform } = fakeIpc(answer);

    await expect(call(platform)).resolves.toBeNull();
  });

  test.each<[Call, unknown, RegExp]>([
    [(p) => p.esModernStandbyOnly(), "true", /es_modern_standby_only answered a string instead/],
    [(p) => p.setBrightness(10), null, /set_brightness answered null instead of a boolean/],
    [(p) => p.loadFromDisk("k"), 42, /load_from_disk answered a number instead of Base64/],
    [(p) => p.leerSecreto("k"), ["AQID"], /leer_secreto answered an array instead of Base64/],
    [(p) => p.removeUnusedMedia([]), null, /remove_unused_media answered null instead of a number/],
    [(p) => p.partialMedia("i"), { size: "3" }, /partial_media answered .* instead of \{size/],
    [(p) => p.appendPartialMedia("i", 0, bytes()), null, /append_partial_media answered null/],
  ])("an unexpected answer %# is a clear error", async (call, answer, message) => {
    const { platform } = fakeIpc(answer);

    await expect(call(platform)).rejects.toThrow(message);
  });

  test.each<[string, Call]>([
    ["enterKiosk", (p) => p.enterKiosk()],
    ["setBrightness", (p) => p.setBrightness(5)],
    ["saveToDisk", (p) => p.saveToDisk("k", bytes(9))],
    ["leerSecreto", (p) => p.leerSecreto("k")],
    ["onDisplayPowerChanged", (p) => p.onDisplayPowerChanged(() => undefined)],
  ])("%s passes the host's rejection on unchanged", async (_, call) => {
    const failure = new Error("CryptUnprotectData falló");
    const { ipc, platform } = fakeIpc();
    ipc.invoke.mockRejectedValue(failure);
    ipc.listen.mockRejectedValue(failure);

    await expect(call(platform)).rejects.toBe(failure);
  });
});

describe("NativePlatform.onDisplayPowerChanged", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("delivers each payload and ends the subscription with its id", async () => {
    const { ipc, platform } = fakeIpc();
    const listener = vi.fn();

    const unsubscribe = await platform.onDisplayPowerChanged(listener);
    expect(ipc.listen).toHaveBeenCalledWith("display-power-changed", expect.any(Function));
    const handler = ipc.listen.mock.calls[0]![1] as (event: HostEvent) => void;
    handler({ payload: false });
    handler({ payload: true });
    expect(listener.mock.calls).toEqual([[false], [true]]);
    expect(ipc.unlisten).not.toHaveBeenCalled();

    await unsubscribe();
    expect(ipc.unlisten).toHaveBeenCalledWith("display-power-changed", 7);
  });

  it("ignores a payload that is not a boolean", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { ipc, platform } = fakeIpc();
    const listener = vi.fn();

    await platform.onDisplayPowerChanged(listener);
    ipc.listen.mock.calls[0]![1]({ payload: "on" });

    expect(listener).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("payload is a string"));
  });
});

function viewInsideLargerBuffer(data: Uint8Array): Uint8Array<ArrayBuffer> {
  const larger = new Uint8Array(data.length + 20);
  larger.set(data, 10);
  return new Uint8Array(larger.buffer, 10, data.length);
}

// Node has no native Uint8Array Base64 yet: this stands in for the engine's, so that both paths
// are exercised whatever runs the tests.
const standInNative: NativeBase64 = {
  decode: (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0)),
};
const paths: Array<[string, NativeBase64 | null]> = [
  ["the engine's conversion", engineBase64() ?? standInNative],
  ["data addresses", null],
];

describe.each(paths)("Base64 through %s", (_, native) => {
  test.each<[string, Uint8Array<ArrayBuffer>]>([
    ["no bytes", bytes()],
    ["one zero byte", bytes(0)],
    ["two bytes", bytes(0xff, 0xfe)],
    ["text", new TextEncoder().encode("señal")],
    ["all 256 values", allByteValues],
  ])("%s decodes", async (_, data) => {
    await expect(base64ToBytes(reference(data), native)).resolves.toEqual(data);
  });
});

describe("Base64 through data addresses", () => {
  // Large values are decoded in slices; slices of 4 and 8 characters cut this one in many places,
  // including right before its padding.
  test.each([4, 8, 340])("decodes in slices of %i characters", async (sliceChars) => {
    const text = reference(allByteValues.slice(0, 253));
    await expect(base64ToBytesThroughDataAddresses(text, sliceChars)).resolves.toEqual(
      allByteValues.slice(0, 253),
    );
  });
});

describe("hostIpcFromWindow", () => {
  afterEach(() => {
    delete window.__QUORVIA_IPC__;
  });

  it("returns the transport the host injected", () => {
    const { ipc } = fakeIpc();
    window.__QUORVIA_IPC__ = ipc;

    expect(hostIpcFromWindow()).toBe(ipc);
  });

  it("says so when the page runs outside the host", () => {
    expect(() => hostIpcFromWindow()).toThrow(/__QUORVIA_IPC__ is missing/);
  });
});

describe("NativePlatform.saveToDisk", () => {
  it("hands bytes in an array to the transport before it returns", () => {
    const { ipc, platform } = fakeIpc();
    const written = platform.saveToDisk("screen-recovery", bytes(1, 2));
    expect(ipc.invoke).toHaveBeenCalledWith("save_to_disk", {
      key: "screen-recovery",
      dataBase64: bytes(1, 2),
    });
    return written;
  });
});

describe("NativePlatform.onEngineMemoryHigh", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each<[string, unknown, unknown, string | null]>([
    [
      "the host's figures",
      { usedMiB: 1300, ceilingMiB: 1024 },
      { usedMiB: 1300, ceilingMiB: 1024 },
      null,
    ],
    ["no payload, as null", null, null, "payload is null"],
    ["a text, as null", "high", null, "payload is a string"],
    [
      "figures that are not numbers, as null",
      { usedMiB: "1300", ceilingMiB: 1024 },
      null,
      "an object",
    ],
    ["a negative figure, as null", { usedMiB: -1, ceilingMiB: 1024 }, null, "an object"],
  ])("delivers %s", async (_, payload, delivered, warning) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { ipc, platform } = fakeIpc();
    const listener = vi.fn();

    const unsubscribe = await platform.onEngineMemoryHigh(listener);
    expect(ipc.listen).toHaveBeenCalledWith("engine-memory-high", expect.any(Function));
    ipc.listen.mock.calls[0]![1]({ payload });

    expect(listener.mock.calls).toEqual([[delivered]]);
    if (warning === null) expect(warn).not.toHaveBeenCalled();
    else expect(warn).toHaveBeenCalledWith(expect.stringContaining(warning));
    await unsubscribe();
    expect(ipc.unlisten).toHaveBeenCalledWith("engine-memory-high", 7);
  });
});
