import { beforeEach, describe, expect, test, vi } from "vitest";

import type { BackendError } from "../session/backend-error";
import { cargarPagina } from "../testing/page-document";
import { vaciarMicrotareas } from "../testing/fake-scheduler";
import { leerApagado, leerBrillo, opacidadDeBrilloSimulado } from "./display-settings";
import {
  CLAVE_APAGADO_POR_HORARIO,
  PoliticaDePantalla,
  type HostDePantalla,
} from "./display-policy";

/** A host that records every call, in order, with the page's own pause/resume/heartbeat calls. */
function hostDePrueba({
  modernStandbyOnly = false as boolean | Error,
  brilloAceptado = true as boolean | Error,
  fallaEnergia = null as Error | null,
  guardado = null as string | null,
  fallaLectura = null as Error | null,
} = {}) {
  const llamadas: string[] = [];
  const almacen = new Map<string, string>();
  if (guardado !== null) almacen.set(CLAVE_APAGADO_POR_HORARIO, guardado);
  const responder = <T>(valor: T | Error) =>
    valor instanceof Error ? Promise.reject(valor) : Promise.resolve(valor);
  const host: HostDePantalla = {
    setDisplayPower: async (on) => {
      llamadas.push(`set_display_power ${on}`);
      if (fallaEnergia) throw fallaEnergia;
    },
    esModernStandbyOnly: () => {
      llamadas.push("es_modern_standby_only");
      return responder(modernStandbyOnly);
    },
    setBrightness: (nivel) => {
      llamadas.push(`set_brightness ${nivel}`);
      return responder(brilloAceptado);
    },
    preventSleep: async (on) => {
      llamadas.push(`prevent_sleep ${on}`);
    },
    saveToDisk: async (key, bytes) => {
      const texto = new TextDecoder().decode(bytes);
      llamadas.push(`save_to_disk ${key}=${texto}`);
      almacen.set(key, texto);
    },
    loadFromDisk: async (key) => {
      if (fallaLectura) throw fallaLectura;
      const texto = almacen.get(key);
      return texto === undefined ? null : new TextEncoder().encode(texto);
    },
  };
  const politica = new PoliticaDePantalla({
    host,
    documento: document,
    pausarReproduccion: () => llamadas.push("pausar"),
    reanudarReproduccion: () => llamadas.push("reanudar"),
    enviarHeartbeatAhora: () => llamadas.push("heartbeat"),
  });
  return { politica, llamadas, almacen };
}

/** The policy's fetch over a backend whose answers (or failures) the test lines up. */
function fetchCon(politica: PoliticaDePantalla, respuestas: unknown[]) {
  const fetch = politica.envolverContenido(async () => {
    const respuesta = respuestas.shift();
    if (respuesta instanceof Error || esFallo(respuesta)) throw respuesta;
    return respuesta;
  });
  return () => fetch("tok");
}

const esFallo = (valor: unknown): valor is BackendError =>
  typeof valor === "object" && valor !== null && "tipo" in valor && "mensaje" in valor;
const falloDe = (tipo: BackendError["tipo"]): BackendError => ({ tipo, mensaje: tipo });

const elemento = (id: string) => document.getElementById(id)!;
const avisos = () => vi.mocked(console.warn).mock.calls;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  // The test engine loads no frames and says so on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  cargarPagina();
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
  ])("apagado of %j reads as %s", (respuesta, esperado) => {
    expect(leerApagado(respuesta)).toBe(esperado);
  });

  test.each([
    [{ brillo: 40 }, 40],
    [{ brillo: 55.5 }, 55.5],
    [{ brillo: -5 }, -5],
    [{ brillo: "50" }, 100],
    [{ brillo: null }, 100],
    [{}, 100],
    [null, 100],
  ])("brillo of %j is level %s", (respuesta, esperado) => {
    expect(leerBrillo(respuesta)).toBe(esperado);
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
  ])("software dimming for level %s is opacity %s", (nivel, opacidad) => {
    expect(opacidadDeBrilloSimulado(nivel)).toBe(opacidad);
  });
});

describe("the scheduled switch-off", () => {
  test("switching off pauses, asks for sleep off, switches the host display, then persists", async () => {
    const { politica, llamadas, almacen } = hostDePrueba();
    await politica.preventSleep(true);
    llamadas.length = 0;
    await fetchCon(politica, [{ apagado: true, brillo: 100 }])();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => !l.startsWith("set_brightness"))).toEqual([
      "pausar",
      "prevent_sleep false",
      "es_modern_standby_only",
      "set_display_power false",
      `save_to_disk ${CLAVE_APAGADO_POR_HORARIO}=1`,
    ]);
    expect(almacen.get(CLAVE_APAGADO_POR_HORARIO)).toBe("1");
  });

  test("two answers saying off switch once; the second only says there is no change", async () => {
    const { politica, llamadas } = hostDePrueba();
    const fetch = fetchCon(politica, [{ apagado: true }, { apagado: true }]);
    await fetch();
    await fetch();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => l.startsWith("set_display_power"))).toEqual([
      "set_display_power false",
    ]);
    expect(avisos()).toContainEqual([
      "[debug] actualizarEstadoPantalla — sin cambio real, no hace nada",
    ]);
  });

  test("an answer without apagado switches back on, persists and sends a heartbeat", async () => {
    const { politica, llamadas } = hostDePrueba();
    await politica.preventSleep(true);
    const fetch = fetchCon(politica, [{ apagado: true }, {}]);
    await fetch();
    await vaciarMicrotareas();
    llamadas.length = 0;
    await fetch();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => !l.startsWith("set_brightness"))).toEqual([
      "reanudar",
      "prevent_sleep true",
      "set_display_power true",
      `save_to_disk ${CLAVE_APAGADO_POR_HORARIO}=0`,
      "heartbeat",
    ]);
  });

  test("a failed switch keeps the new state, skips the save and still sends the heartbeat", async () => {
    const fallo = new Error("sin pantalla");
    const { politica, llamadas, almacen } = hostDePrueba({ fallaEnergia: fallo, guardado: "1" });
    await politica.restaurarApagadoGuardado();
    await fetchCon(politica, [{ apagado: false }])();
    await vaciarMicrotareas();
    expect(llamadas).toContain("heartbeat");
    expect(almacen.get(CLAVE_APAGADO_POR_HORARIO)).toBe("1");
    expect(avisos()).toContainEqual(["Falló setDisplayPower/guardarEstadoPantalla:", fallo]);
    // Already on: the next answer saying on is no change.
    llamadas.length = 0;
    await fetchCon(politica, [{}])();
    await vaciarMicrotareas();
    expect(llamadas).not.toContain("reanudar");
  });

  test("on a modern-standby-only machine the cover stands in for the display, asked once", async () => {
    const { politica, llamadas } = hostDePrueba({ modernStandbyOnly: true });
    const fetch = fetchCon(politica, [{ apagado: true }, { apagado: false }, { apagado: true }]);
    await fetch();
    await vaciarMicrotareas();
    expect(elemento("overlay-apagado-simulado").hidden).toBe(false);
    await fetch();
    await vaciarMicrotareas();
    expect(elemento("overlay-apagado-simulado").hidden).toBe(true);
    await fetch();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => l === "es_modern_standby_only")).toHaveLength(1);
    expect(llamadas.some((l) => l.startsWith("set_display_power"))).toBe(false);
    expect(avisos()).toContainEqual(["[debug] modernStandbyOnly →", true]);
  });

  test("a failed standby query counts as false for the life of the page", async () => {
    const { politica, llamadas } = hostDePrueba({ modernStandbyOnly: new Error("no") });
    const fetch = fetchCon(politica, [{ apagado: true }, {}]);
    await fetch();
    await fetch();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => l === "es_modern_standby_only")).toHaveLength(1);
    expect(llamadas).toContain("set_display_power false");
    expect(llamadas).toContain("set_display_power true");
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
    async (apagado, encendida, esperadas) => {
      const { politica, llamadas } = hostDePrueba();
      if (apagado) {
        await fetchCon(politica, [{ apagado: true }])();
        await vaciarMicrotareas();
      }
      llamadas.length = 0;
      politica.alCambiarEnergiaPantalla(encendida);
      await vaciarMicrotareas();
      expect(llamadas.filter((l) => l.startsWith("set_display_power"))).toEqual(esperadas);
    },
  );

  test("a failed re-switch is written to the console", async () => {
    const fallo = new Error("no");
    const { politica } = hostDePrueba({ guardado: "1", fallaEnergia: fallo });
    await politica.restaurarApagadoGuardado();
    politica.alCambiarEnergiaPantalla(true);
    await vaciarMicrotareas();
    expect(avisos()).toContainEqual(["[debug] wake externo detectado, reforzando apagado"]);
    expect(avisos()).toContainEqual(["Falló reforzar el apagado:", fallo]);
  });
});

describe("after a restart inside a switch-off", () => {
  test.each([
    ["1", false],
    ["0", true],
    ["true", true],
    [null, true],
  ])(
    "a stored flag %j lets the player's sleep request go out as %s",
    async (guardado, esperado) => {
      const { politica, llamadas } = hostDePrueba({ guardado });
      await politica.restaurarApagadoGuardado();
      expect(llamadas).toEqual([]);
      await politica.preventSleep(true);
      expect(llamadas).toEqual([`prevent_sleep ${esperado}`]);
    },
  );

  test("the restored state is no change for an answer saying off, and a display report re-switches", async () => {
    const { politica, llamadas } = hostDePrueba({ guardado: "1" });
    await politica.restaurarApagadoGuardado();
    await fetchCon(politica, [{ apagado: true }])();
    await vaciarMicrotareas();
    expect(llamadas.some((l) => l.startsWith("set_display_power"))).toBe(false);
    politica.alCambiarEnergiaPantalla(true);
    await vaciarMicrotareas();
    expect(llamadas).toContain("set_display_power false");
  });

  test("an unreadable flag counts as on", async () => {
    const { politica, llamadas } = hostDePrueba({ fallaLectura: new Error("disco") });
    await politica.restaurarApagadoGuardado();
    await politica.preventSleep(true);
    expect(llamadas).toEqual(["prevent_sleep true"]);
  });
});

describe("brightness", () => {
  const opacidad = () => elemento("overlay-brillo").style.opacity;

  test("the first answer applies its level, even 100 or a missing one; unchanged levels are not sent again", async () => {
    const { politica, llamadas } = hostDePrueba({ brilloAceptado: false });
    const fetch = fetchCon(politica, [{}, { brillo: 100 }, { brillo: 40 }, { brillo: 40 }]);
    for (let i = 0; i < 4; i++) await fetch();
    await vaciarMicrotareas();
    expect(llamadas.filter((l) => l.startsWith("set_brightness"))).toEqual([
      "set_brightness 100",
      "set_brightness 40",
    ]);
    expect(opacidad()).toBe("0.6");
  });

  test("a level the monitor took leaves the dimming layer as it was", async () => {
    const { politica } = hostDePrueba({ brilloAceptado: true });
    await fetchCon(politica, [{ brillo: 30 }])();
    await vaciarMicrotareas();
    expect(elemento("overlay-brillo").hidden).toBe(true);
  });

  test.each([
    [55.5, "0.445"],
    [-5, "1"],
    ["50", "0"],
  ])("a refused level %j dims in software at %s", async (brillo, esperada) => {
    const rechazo = new Error("argument nivel must be an unsigned 32-bit integer");
    const { politica } = hostDePrueba({ brilloAceptado: rechazo });
    await fetchCon(politica, [{ brillo }])();
    await vaciarMicrotareas();
    expect(elemento("overlay-brillo").hidden).toBe(false);
    expect(opacidad()).toBe(esperada);
    expect(avisos()).toContainEqual(["Falló setBrightness:", rechazo]);
  });
});

describe("the connection badge", () => {
  const badge = () => !elemento("badge-conexion").hidden;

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
  ] as const)("after %s: shown %s", async (_caso, pasos, mostrado) => {
    const { politica } = hostDePrueba();
    const respuestas = pasos.map((p) => (typeof p === "string" ? falloDe(p) : p));
    const fetch = fetchCon(politica, respuestas);
    for (const paso of pasos) {
      const resultado = fetch();
      if (typeof paso === "string") {
        await expect(resultado).rejects.toEqual(falloDe(paso));
      } else {
        await expect(resultado).resolves.toEqual(paso);
      }
    }
    expect(badge()).toBe(mostrado);
  });

  test("a failed fetch is written at error level and thrown on unchanged", async () => {
    const { politica } = hostDePrueba();
    const fallo = falloDe("red");
    await expect(fetchCon(politica, [fallo])()).rejects.toBe(fallo);
    expect(console.error).toHaveBeenCalledWith("[debug] fetchAssignedContent ERROR", fallo);
  });
});
