import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import type { PairingCode } from "./backend-client";
import type { BackendError } from "./backend-error";
import { PairingMachine, type PairingBackend } from "./pairing-machine";
import {
  PairingScreen,
  pairingElements,
  startupErrorText,
  remainingTimeText,
  type PairingElements,
} from "./pairing-screen";

const NETWORK_ERROR: BackendError = {
  tipo: "red",
  mensaje: "Error de red al contactar el backend.",
  causa: new TypeError("Failed to fetch"),
};

/** The pairing screen's part of the document, as it is at load. */
function buildDocument(): void {
  document.body.replaceChildren();
  const section = (id: string, hidden: boolean): HTMLElement => {
    const element = document.createElement("section");
    element.id = id;
    element.hidden = hidden;
    document.body.append(element);
    return element;
  };
  const pairing = section("pantalla-emparejamiento", false);
  section("pantalla-reproductor", true);
  for (const [id, hidden] of [
    ["codigo", false],
    ["espera-emparejamiento", false],
    ["expiracion-codigo", true],
    ["error-arranque", true],
  ] as const) {
    const paragraph = document.createElement("p");
    paragraph.id = id;
    paragraph.hidden = hidden;
    pairing.append(paragraph);
  }
}

describe("remainingTimeText", () => {
  it.each([
    [600_000, "10:00"],
    [599_001, "10:00"],
    [599_000, "09:59"],
    [59_001, "01:00"],
    [59_500, "01:00"],
    [59_000, "00:59"],
    [1001, "00:02"],
    [1, "00:01"],
    [0, "00:00"],
    [-5000, "00:00"],
    [6_000_000, "100:00"],
    [6_059_001, "101:00"],
    [60_000_000, "1000:00"],
  ])("%i ms → %s", (remainingMs, text) => {
    expect(remainingTimeText(remainingMs)).toBe(text);
  });
});

describe("startupErrorText", () => {
  it.each<[string, unknown, string]>([
    [
      "a transport failure, its cause as an empty object",
      NETWORK_ERROR,
      'Error: {"tipo":"red","mensaje":"Error de red al contactar el backend.","causa":{}}',
    ],
    [
      "a transport failure whose cause is not an exception",
      { tipo: "red", mensaje: "sin red", causa: { name: "AbortError" } },
      'Error: {"tipo":"red","mensaje":"sin red","causa":{}}',
    ],
    [
      "a server failure with its status",
      { tipo: "servidor", mensaje: "Error de servidor.", status: 500 },
      'Error: {"tipo":"servidor","mensaje":"Error de servidor.","status":500}',
    ],
    [
      "a backend error's members in their fixed order",
      { status: 401, mensaje: "Autenticación inválida.", tipo: "autenticacion" },
      'Error: {"tipo":"autenticacion","mensaje":"Autenticación inválida.","status":401}',
    ],
    ["another record", { codigo: 7, detalle: "x" }, 'Error: {"codigo":7,"detalle":"x"}'],
    ["a text", "sin conexión", "Error: sin conexión"],
    ["an exception", new Error("falló"), "Error: Error: falló"],
  ])("writes %s", (_testCase, error, text) => {
    expect(startupErrorText(error)).toBe(text);
  });

  it("writes a record that cannot be serialised as text", () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(startupErrorText(circular)).toBe("Error: [object Object]");
  });
});

describe("pairingElements", () => {
  it("finds the elements by their ids", () => {
    buildDocument();
    const elements = pairingElements(document);
    expect(elements.codigo.id).toBe("codigo");
    expect(elements.codeExpiry.id).toBe("expiracion-codigo");
    expect(elements.startupError.id).toBe("error-arranque");
    expect(elements.playerScreen.id).toBe("pantalla-reproductor");
  });

  it("fails when an element is missing", () => {
    buildDocument();
    document.getElementById("error-arranque")?.remove();
    expect(() => pairingElements(document)).toThrow("error-arranque");
  });
});

describe("PairingScreen", () => {
  let scheduler: FakeScheduler;
  let elements: PairingElements;
  let start: ReturnType<typeof vi.fn<(token?: string | null) => Promise<void>>>;
  let onPaired: ReturnType<typeof vi.fn<(dspToken: string) => void>>;
  let playerScreen: PairingScreen;

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    buildDocument();
    scheduler = new FakeScheduler();
    elements = pairingElements(document);
    start = vi.fn<(token?: string | null) => Promise<void>>(() => Promise.resolve());
    onPaired = vi.fn<(dspToken: string) => void>();
    playerScreen = new PairingScreen(elements, {
      machine: { start },
      scheduler,
      onPaired,
      clock: scheduler.clock,
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const at = (ms: number): Date => new Date(scheduler.clock() + ms);
  const countdown = (): { text: string | null; visible: boolean } => ({
    text: elements.codeExpiry.textContent,
    visible: !elements.codeExpiry.hidden,
  });

  describe("a code", () => {
    it("shows the code and the pairing screen and hides the player", () => {
      elements.pairingScreen.hidden = true;
      elements.playerScreen.hidden = false;
      playerScreen.onStateChange({ status: "esperando_codigo", codigo: "ABC123", expiraEn: at(1) });
      expect(elements.codigo.textContent).toBe("ABC123");
      expect(elements.pairingScreen.hidden).toBe(false);
      expect(elements.playerScreen.hidden).toBe(true);
    });

    it("counts down once a second through the scheduler", async () => {
      playerScreen.onStateChange({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn: at(61_000),
      });
      expect(countdown()).toEqual({ text: "El código se renueva en 01:01", visible: true });
      await scheduler.advance(999);
      expect(countdown().text).toBe("El código se renueva en 01:01");
      await scheduler.advance(1);
      expect(countdown().text).toBe("El código se renueva en 01:00");
      await scheduler.advance(60_000);
      expect(countdown().text).toBe("El código se renueva en 00:00");
      await scheduler.advance(5000);
      expect(countdown().text).toBe("El código se renueva en 00:00");
    });

    it("restarts the countdown for a new code with one timer", async () => {
      playerScreen.onStateChange({ status: "esperando_codigo", codigo: "A", expiraEn: at(60_000) });
      playerScreen.onStateChange({
        status: "esperando_codigo",
        codigo: "B",
        expiraEn: at(120_000),
      });
      expect(scheduler.pending).toBe(1);
      expect(countdown().text).toBe("El código se renueva en 02:00");
      await scheduler.advance(1000);
      expect(countdown().text).toBe("El código se renueva en 01:59");
    });

    it("shows no countdown for a code without a readable expiry", () => {
      playerScreen.onStateChange({ status: "esperando_codigo", codigo: "A", expiraEn: at(60_000) });
      playerScreen.onStateChange({
        status: "esperando_codigo",
        codigo: "B",
        expiraEn: new Date(NaN),
      });
      expect(elements.codigo.textContent).toBe("B");
      expect(countdown().visible).toBe(false);
      expect(scheduler.pending).toBe(0);
    });

    it("replaces a start-up error", () => {
      playerScreen.mostrarErrorArranque(NETWORK_ERROR);
      playerScreen.onStateChange({ status: "esperando_codigo", codigo: "ABC123", expiraEn: at(1) });
      expect(elements.startupError.hidden).toBe(true);
      expect(elements.codigo.textContent).toBe("ABC123");
    });
  });

  describe("leaving the code", () => {
    beforeEach(async () => {
      playerScreen.onStateChange({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn: at(600_000),
      });
      await scheduler.advance(1000);
    });

    it("on expiry empties the code, stops the countdown and asks for a new code", async () => {
      playerScreen.onStateChange({ status: "codigo_expirado" });
      expect(elements.codigo.textContent).toBe("");
      expect(countdown()).toEqual({ text: "El código se renueva en 09:59", visible: false });
      expect(scheduler.pending).toBe(0);
      expect(start).toHaveBeenCalledTimes(1);
      expect(start).toHaveBeenCalledWith();
      await flushMicrotasks();
      expect(elements.startupError.hidden).toBe(true);
    });

    it("shows the start-up error when the new code cannot be had", async () => {
      start.mockRejectedValueOnce(NETWORK_ERROR);
      playerScreen.onStateChange({ status: "codigo_expirado" });
      await flushMicrotasks();
      expect(elements.startupError.hidden).toBe(false);
      expect(elements.startupError.textContent).toBe(startupErrorText(NETWORK_ERROR));
      expect(console.error).toHaveBeenCalledWith("Error arrancando la app:", NETWORK_ERROR);
    });

    it("when paired stops the countdown and starts the session", () => {
      playerScreen.onStateChange({ status: "emparejado", dspToken: "tok-1" });
      expect(onPaired).toHaveBeenCalledWith("tok-1");
      expect(countdown().visible).toBe(false);
      expect(scheduler.pending).toBe(0);
      expect(start).not.toHaveBeenCalled();
    });

    it("when unpaired only stops the countdown", () => {
      playerScreen.onStateChange({ status: "sin_emparejar" });
      expect(countdown().visible).toBe(false);
      expect(scheduler.pending).toBe(0);
      expect(elements.codigo.textContent).toBe("ABC123");
      expect(start).not.toHaveBeenCalled();
      expect(onPaired).not.toHaveBeenCalled();
    });
  });

  it("shows the start-up error on the pairing screen with an empty code", () => {
    elements.codigo.textContent = "ABC123";
    elements.pairingScreen.hidden = true;
    elements.playerScreen.hidden = false;
    playerScreen.mostrarErrorArranque(NETWORK_ERROR);
    expect(console.error).toHaveBeenCalledWith("Error arrancando la app:", NETWORK_ERROR);
    expect(elements.pairingScreen.hidden).toBe(false);
    expect(elements.playerScreen.hidden).toBe(true);
    expect(elements.codigo.textContent).toBe("");
    expect(elements.startupError.hidden).toBe(false);
    expect(elements.startupError.textContent).toBe(
      'Error: {"tipo":"red","mensaje":"Error de red al contactar el backend.","causa":{}}',
    );
  });

  it("writes outside text as text, never as markup", () => {
    playerScreen.onStateChange({ status: "esperando_codigo", codigo: "<b>X</b>", expiraEn: at(1) });
    playerScreen.mostrarErrorArranque("<img src=x>");
    expect(elements.codigo.children).toHaveLength(0);
    expect(elements.startupError.children).toHaveLength(0);
    expect(elements.startupError.textContent).toBe("Error: <img src=x>");
  });

  it("logs an exception inside the listener and lets it go no further", () => {
    const failure = new Error("falla la sesión");
    onPaired.mockImplementation(() => {
      throw failure;
    });
    expect(() =>
      playerScreen.onStateChange({ status: "emparejado", dspToken: "tok-1" }),
    ).not.toThrow();
    expect(console.error).toHaveBeenCalledWith(
      "[debug] EXCEPCIÓN dentro del listener de pairingMachine:",
      failure,
    );
  });
});

describe("pairing screen with the machine", () => {
  /** Fails the first `failures` code requests, then gives codes. */
  class BackendFailingAtFirst implements PairingBackend {
    requests = 0;
    constructor(
      private failures: number,
      private readonly scheduler: FakeScheduler,
    ) {}
    requestPairing(): Promise<PairingCode> {
      this.requests += 1;
      if (this.failures > 0) {
        this.failures -= 1;
        return Promise.reject(NETWORK_ERROR);
      }
      return Promise.resolve({
        codigo: `COD${this.requests}`,
        expiraEn: new Date(this.scheduler.clock() + 60_000),
      });
    }
    pollPairingStatus(): Promise<{ dspToken: string } | null> {
      return Promise.resolve(null);
    }
  }

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    buildDocument();
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  function mount(failures: number) {
    const scheduler = new FakeScheduler();
    const backend = new BackendFailingAtFirst(failures, scheduler);
    const machine = new PairingMachine(backend, scheduler, {
      clock: scheduler.clock,
      random: () => 0,
    });
    const elements = pairingElements(document);
    const playerScreen = new PairingScreen(elements, {
      machine,
      scheduler,
      onPaired: () => undefined,
      clock: scheduler.clock,
    });
    machine.onStateChanged(playerScreen.onStateChange);
    return { scheduler, backend, machine, elements, playerScreen };
  }

  it("replaces the start-up error with the code that a retry obtains", async () => {
    const { scheduler, backend, machine, elements, playerScreen } = mount(2);
    await machine.start().catch((error: unknown) => playerScreen.mostrarErrorArranque(error));
    expect(elements.startupError.hidden).toBe(false);
    await scheduler.advance(5000);
    expect(elements.startupError.hidden).toBe(false);
    await scheduler.advance(10_000);
    expect(backend.requests).toBe(3);
    expect(elements.startupError.hidden).toBe(true);
    expect(elements.codigo.textContent).toBe("COD3");
    expect(elements.codeExpiry.textContent).toBe("El código se renueva en 01:00");
  });

  it("requests exactly one new code per expiry", async () => {
    const { scheduler, backend, machine, elements } = mount(0);
    await machine.start();
    await scheduler.advance(60_000);
    expect(backend.requests).toBe(2);
    expect(elements.codigo.textContent).toBe("COD2");
  });
});
