import { beforeEach, describe, expect, test, vi } from "vitest";

import type { BackendError } from "../session/backend-error";
import { loadPageDocument } from "../testing/page-document";
import { flushMicrotasks } from "../testing/fake-scheduler";
import { readScreenOff, readBrightness, simulatedBrightnessOpacity } from "./display-settings";
import { SCHEDULED_OFF_KEY, DisplayPolicy, type DisplayHost } from "./display-policy";

/** A host that records every call, in order, with the page's own pause/resume/heartbeat calls. */
function testHost({
  modernStandbyOnly = false as boolean | Error,
  brightnessAccepted = true as boolean | Error,
  powerFails = null as Error | null,
  saved = null as string | null,
  readFails = null as Error | null,
} = {}) {
  const calls: string[] = [];
  const store = new Map<string, string>();
  if (saved !== null) store.set(SCHEDULED_OFF_KEY, saved);
  const answer = <T>(value: T | Error) =>
    value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
  const host: DisplayHost = {
    setDisplayPower: async (on) => {
      calls.push(`set_display_power ${on}`);
      if (powerFails) throw powerFails;
    },
    esModernStandbyOnly: () => {
      calls.push("es_modern_standby_only");
      return answer(modernStandbyOnly);
    },
    setBrightness: (nivel) => {
      calls.push(`set_brightness ${nivel}`);
      return answer(brightnessAccepted);
    },
    preventSleep: async (on) => {
      calls.push(`prevent_sleep ${on}`);
    },
    saveToDisk: async (key, bytes) => {
      const text = new TextDecoder().decode(bytes);
      calls.push(`save_to_disk ${key}=${text}`);
      store.set(key, text);
    },
    loadFromDisk: async (key) => {
      if (readFails) throw readFails;
      const text = store.get(key);
      return text === undefined ? null : new TextEncoder().encode(text);
    },
  };
  const policy = new DisplayPolicy({
    host,
    document,
    pausarReproduccion: () => calls.push("pausar"),
    reanudarReproduccion: () => calls.push("reanudar"),
    enviarHeartbeatAhora: () => calls.push("heartbeat"),
  });
  return { policy, calls, store };
}

/** The policy's fetch over a backend whose answers (or failures) the test lines up. */
function fetchWith(policy: DisplayPolicy, responses: unknown[]) {
  const fetch = policy.wrapContentFetch(async () => {
    const response = responses.shift();
    if (response instanceof Error || isFailure(response)) throw response;
    return response;
  });
  return () => fetch("tok");
}

const isFailure = (value: unknown): value is BackendError =>
  typeof value === "object" && value !== null && "tipo" in value && "mensaje" in value;
const failureOf = (tipo: BackendError["tipo"]): BackendError => ({ tipo, mensaje: tipo });

const element = (id: string) => document.getElementById(id)!;
const warnings = () => vi.mocked(console.warn).mock.calls;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  // The test engine loads no frames and says so on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  loadPageDocument();
  vi.mocked(console.error).mockClear();
});

describe("reading the display settings of an answer", () => {
  test.each([
    [{ apagado: true }, true],
    [{ apagado: "false" }, true],
    [{ apagado: 1 }, true],
    [{ apagado: {} }, true],
    [{ apagado: false }, false],
    [{ apagado: 0 }, false],
    [{ apagado: "" }, false],
    [{ apagado: null }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ])("apagado of %j reads as %s", (response, expected) => {
    expect(readScreenOff(response)).toBe(expected);
  });

  test.each([
    [{ brillo: 40 }, 40],
    [{ brillo: 55.5 }, 55.5],
    [{ brillo: -5 }, -5],
    [{ brillo: "50" }, 100],
    [{ brillo: null }, 100],
    [{}, 100],
    [null, 100],
  ])("brillo of %j is level %s", (response, expected) => {
    expect(readBrightness(response)).toBe(expected);
  });

  test.each([
    [-5, 1],
    [0, 1],
    [1, 0.9],
    [10, 0.9],
    [25, 0.75],
    [50, 0.5],
    [55.5, 0.445],
    [75, 0.25],
    [100, 0],
    [250, 0],
  ])("software dimming for level %s is opacity %s", (nivel, opacity) => {
    expect(simulatedBrightnessOpacity(nivel)).toBe(opacity);
  });
});

describe("the scheduled switch-off", () => {
  test("switching off pauses, asks for sleep off, switches the host display, then persists", async () => {
    const { policy, calls, store } = testHost();
    await policy.preventSleep(true);
    calls.length = 0;
    await fetchWith(policy, [{ apagado: true, brillo: 100 }])();
    await flushMicrotasks();
    expect(calls.filter((l) => !l.startsWith("set_brightness"))).toEqual([
      "pausar",
      "prevent_sleep false",
      "es_modern_standby_only",
      "set_display_power false",
      `save_to_disk ${SCHEDULED_OFF_KEY}=1`,
    ]);
    expect(store.get(SCHEDULED_OFF_KEY)).toBe("1");
  });

  test("two answers saying off switch once; the second only says there is no change", async () => {
    const { policy, calls } = testHost();
    const fetch = fetchWith(policy, [{ apagado: true }, { apagado: true }]);
    await fetch();
    await fetch();
    await flushMicrotasks();
    expect(calls.filter((l) => l.startsWith("set_display_power"))).toEqual([
      "set_display_power false",
    ]);
    expect(warnings()).toContainEqual([
      "[debug] actualizarEstadoPantalla — sin cambio real, no hace nada",
    ]);
  });

  test("an answer without apagado switches back on, persists and sends a heartbeat", async () => {
    const { policy, calls } = testHost();
    await policy.preventSleep(true);
    const fetch = fetchWith(policy, [{ apagado: true }, {}]);
    await fetch();
    await flushMicrotasks();
    calls.length = 0;
    await fetch();
    await flushMicrotasks();
    expect(calls.filter((l) => !l.startsWith("set_brightness"))).toEqual([
      "reanudar",
      "prevent_sleep true",
      "set_display_power true",
      `save_to_disk ${SCHEDULED_OFF_KEY}=0`,
      "heartbeat",
    ]);
  });

  test("a failed switch keeps the new state, skips the save and still sends the heartbeat", async () => {
    const failure = new Error("sin pantalla");
    const { policy, calls, store } = testHost({ powerFails: failure, saved: "1" });
    await policy.restoreSavedScreenOff();
    await fetchWith(policy, [{ apagado: false }])();
    await flushMicrotasks();
    expect(calls).toContain("heartbeat");
    expect(store.get(SCHEDULED_OFF_KEY)).toBe("1");
    expect(warnings()).toContainEqual(["Falló setDisplayPower/guardarEstadoPantalla:", failure]);
    // Already on: the next answer saying on is no change.
    calls.length = 0;
    await fetchWith(policy, [{}])();
    await flushMicrotasks();
    expect(calls).not.toContain("reanudar");
  });

  test("on a modern-standby-only machine the cover stands in for the display, asked once", async () => {
    const { policy, calls } = testHost({ modernStandbyOnly: true });
    const fetch = fetchWith(policy, [{ apagado: true }, { apagado: false }, { apagado: true }]);
    await fetch();
    await flushMicrotasks();
    expect(element("overlay-apagado-simulado").hidden).toBe(false);
    await fetch();
    await flushMicrotasks();
    expect(element("overlay-apagado-simulado").hidden).toBe(true);
    await fetch();
    await flushMicrotasks();
    expect(calls.filter((l) => l === "es_modern_standby_only")).toHaveLength(1);
    expect(calls.some((l) => l.startsWith("set_display_power"))).toBe(false);
    expect(warnings()).toContainEqual(["[debug] modernStandbyOnly →", true]);
  });

  test("a failed standby query counts as false for the life of the page", async () => {
    const { policy, calls } = testHost({ modernStandbyOnly: new Error("no") });
    const fetch = fetchWith(policy, [{ apagado: true }, {}]);
    await fetch();
    await fetch();
    await flushMicrotasks();
    expect(calls.filter((l) => l === "es_modern_standby_only")).toHaveLength(1);
    expect(calls).toContain("set_display_power false");
    expect(calls).toContain("set_display_power true");
  });
});

describe("display-state reports", () => {
  test.each([
    [true, true, ["set_display_power false"]],
    [true, false, []],
    [false, true, []],
    [false, false, []],
  ])(
    "switched off by schedule %s, display reported on %s",
    async (apagado, encendida, expectedOnes) => {
      const { policy, calls } = testHost();
      if (apagado) {
        await fetchWith(policy, [{ apagado: true }])();
        await flushMicrotasks();
      }
      calls.length = 0;
      policy.onDisplayPowerChange(encendida);
      await flushMicrotasks();
      expect(calls.filter((l) => l.startsWith("set_display_power"))).toEqual(expectedOnes);
    },
  );

  test("a failed re-switch is written to the console", async () => {
    const failure = new Error("no");
    const { policy } = testHost({ saved: "1", powerFails: failure });
    await policy.restoreSavedScreenOff();
    policy.onDisplayPowerChange(true);
    await flushMicrotasks();
    expect(warnings()).toContainEqual(["[debug] wake externo detectado, reforzando apagado"]);
    expect(warnings()).toContainEqual(["Falló reforzar el apagado:", failure]);
  });
});

describe("after a restart inside a switch-off", () => {
  test.each([
    ["1", false],
    ["0", true],
    ["true", true],
    [null, true],
  ])("a stored flag %j lets the player's sleep request go out as %s", async (saved, expected) => {
    const { policy, calls } = testHost({ saved });
    await policy.restoreSavedScreenOff();
    expect(calls).toEqual([]);
    await policy.preventSleep(true);
    expect(calls).toEqual([`prevent_sleep ${expected}`]);
  });

  test("the restored state is no change for an answer saying off, and a display report re-switches", async () => {
    const { policy, calls } = testHost({ saved: "1" });
    await policy.restoreSavedScreenOff();
    await fetchWith(policy, [{ apagado: true }])();
    await flushMicrotasks();
    expect(calls.some((l) => l.startsWith("set_display_power"))).toBe(false);
    policy.onDisplayPowerChange(true);
    await flushMicrotasks();
    expect(calls).toContain("set_display_power false");
  });

  test("an unreadable flag counts as on", async () => {
    const { policy, calls } = testHost({ readFails: new Error("disco") });
    await policy.restoreSavedScreenOff();
    await policy.preventSleep(true);
    expect(calls).toEqual(["prevent_sleep true"]);
  });
});

describe("brightness", () => {
  const opacity = () => element("overlay-brillo").style.opacity;

  test("the first answer applies its level, even 100 or a missing one; unchanged levels are not sent again", async () => {
    const { policy, calls } = testHost({ brightnessAccepted: false });
    const fetch = fetchWith(policy, [{}, { brillo: 100 }, { brillo: 40 }, { brillo: 40 }]);
    for (let i = 0; i < 4; i++) await fetch();
    await flushMicrotasks();
    expect(calls.filter((l) => l.startsWith("set_brightness"))).toEqual([
      "set_brightness 100",
      "set_brightness 40",
    ]);
    expect(opacity()).toBe("0.6");
  });

  test("a level the monitor took leaves the dimming layer as it was", async () => {
    const { policy } = testHost({ brightnessAccepted: true });
    await fetchWith(policy, [{ brillo: 30 }])();
    await flushMicrotasks();
    expect(element("overlay-brillo").hidden).toBe(true);
  });

  test.each([
    [55.5, "0.445"],
    [-5, "1"],
    ["50", "0"],
  ])("a refused level %j dims in software at %s", async (brillo, expected) => {
    const rejection = new Error("argument nivel must be an unsigned 32-bit integer");
    const { policy } = testHost({ brightnessAccepted: rejection });
    await fetchWith(policy, [{ brillo }])();
    await flushMicrotasks();
    expect(element("overlay-brillo").hidden).toBe(false);
    expect(opacity()).toBe(expected);
    expect(warnings()).toContainEqual(["Falló setBrightness:", rejection]);
  });
});

describe("the connection badge", () => {
  const badge = () => !element("badge-conexion").hidden;

  test.each([
    [
      "a network failure after an answer asking for it",
      [{ mostrarBadgeConexion: true }, "red"],
      true,
    ],
    [
      "a network failure after an answer not asking",
      [{ mostrarBadgeConexion: false }, "red"],
      false,
    ],
    ["a server failure", [{ mostrarBadgeConexion: true }, "servidor"], false],
    ["an authorization failure", [{ mostrarBadgeConexion: true }, "autenticacion"], false],
    [
      "the next successful answer",
      [{ mostrarBadgeConexion: true }, "red", { mostrarBadgeConexion: true }],
      false,
    ],
  ] as const)("after %s: shown %s", async (_testCase, steps, shown) => {
    const { policy } = testHost();
    const responses = steps.map((p) => (typeof p === "string" ? failureOf(p) : p));
    const fetch = fetchWith(policy, responses);
    for (const step of steps) {
      const result = fetch();
      if (typeof step === "string") {
        await expect(result).rejects.toEqual(failureOf(step));
      } else {
        await expect(result).resolves.toEqual(step);
      }
    }
    expect(badge()).toBe(shown);
  });

  test("a failed fetch is written at error level and thrown on unchanged", async () => {
    const { policy } = testHost();
    const failure = failureOf("red");
    await expect(fetchWith(policy, [failure])()).rejects.toBe(failure);
    expect(console.error).toHaveBeenCalledWith("[debug] fetchAssignedContent ERROR", failure);
  });
});
