import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import type { PairingCode } from "./backend-client";
import type { BackendError } from "./backend-error";
import { PairingMachine, type BackendDeEmparejamiento } from "./pairing-machine";
import {
  PantallaEmparejamiento,
  elementosEmparejamiento,
  textoErrorArranque,
  textoTiempoRestante,
  type ElementosEmparejamiento,
} from "./pairing-screen";

const ERROR_RED: BackendError = {
  tipo: "red",
  mensaje: "Error de red al contactar el backend.",
  causa: new TypeError("Failed to fetch"),
};

/** The pairing screen's part of the document, as it is at load. */
function construirDocumento(): void {
  document.body.replaceChildren();
  const seccion = (id: string, oculta: boolean): HTMLElement => {
    const elemento = document.createElement("section");
    elemento.id = id;
    elemento.hidden = oculta;
    document.body.append(elemento);
    return elemento;
  };
  const emparejamiento = seccion("pantalla-emparejamiento", false);
  seccion("pantalla-reproductor", true);
  for (const [id, oculto] of [
    ["codigo", false],
    ["espera-emparejamiento", false],
    ["expiracion-codigo", true],
    ["error-arranque", true],
  ] as const) {
    const parrafo = document.createElement("p");
    parrafo.id = id;
    parrafo.hidden = oculto;
    emparejamiento.append(parrafo);
  }
}

describe("textoTiempoRestante", () => {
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
  ])("%i ms → %s", (restanteMs, texto) => {
    expect(textoTiempoRestante(restanteMs)).toBe(texto);
  });
});

describe("textoErrorArranque", () => {
  it.each<[string, unknown, string]>([
    [
      "a transport failure, its cause as an empty object",
      ERROR_RED,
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
  ])("writes %s", (_caso, error, texto) => {
    expect(textoErrorArranque(error)).toBe(texto);
  });

  it("writes a record that cannot be serialised as text", () => {
    const circular: Record<string, unknown> = {};
    circular.yo = circular;
    expect(textoErrorArranque(circular)).toBe("Error: [object Object]");
  });
});

describe("elementosEmparejamiento", () => {
  it("finds the elements by their ids", () => {
    construirDocumento();
    const elementos = elementosEmparejamiento(document);
    expect(elementos.codigo.id).toBe("codigo");
    expect(elementos.expiracionCodigo.id).toBe("expiracion-codigo");
    expect(elementos.errorArranque.id).toBe("error-arranque");
    expect(elementos.pantallaReproductor.id).toBe("pantalla-reproductor");
  });

  it("fails when an element is missing", () => {
    construirDocumento();
    document.getElementById("error-arranque")?.remove();
    expect(() => elementosEmparejamiento(document)).toThrow("error-arranque");
  });
});

describe("PantallaEmparejamiento", () => {
  let scheduler: FakeScheduler;
  let elementos: ElementosEmparejamiento;
  let start: ReturnType<typeof vi.fn<(token?: string | null) => Promise<void>>>;
  let alEmparejar: ReturnType<typeof vi.fn<(dspToken: string) => void>>;
  let pantalla: PantallaEmparejamiento;

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    construirDocumento();
    scheduler = new FakeScheduler();
    elementos = elementosEmparejamiento(document);
    start = vi.fn<(token?: string | null) => Promise<void>>(() => Promise.resolve());
    alEmparejar = vi.fn<(dspToken: string) => void>();
    pantalla = new PantallaEmparejamiento(elementos, {
      maquina: { start },
      scheduler,
      alEmparejar,
      reloj: scheduler.reloj,
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const en = (ms: number): Date => new Date(scheduler.reloj() + ms);
  const cuentaRegresiva = (): { texto: string | null; visible: boolean } => ({
    texto: elementos.expiracionCodigo.textContent,
    visible: !elementos.expiracionCodigo.hidden,
  });

  describe("a code", () => {
    it("shows the code and the pairing screen and hides the player", () => {
      elementos.pantallaEmparejamiento.hidden = true;
      elementos.pantallaReproductor.hidden = false;
      pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "ABC123", expiraEn: en(1) });
      expect(elementos.codigo.textContent).toBe("ABC123");
      expect(elementos.pantallaEmparejamiento.hidden).toBe(false);
      expect(elementos.pantallaReproductor.hidden).toBe(true);
    });

    it("counts down once a second through the scheduler", async () => {
      pantalla.alCambiarEstado({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn: en(61_000),
      });
      expect(cuentaRegresiva()).toEqual({ texto: "El código se renueva en 01:01", visible: true });
      await scheduler.avanzar(999);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 01:01");
      await scheduler.avanzar(1);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 01:00");
      await scheduler.avanzar(60_000);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 00:00");
      await scheduler.avanzar(5000);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 00:00");
    });

    it("restarts the countdown for a new code with one timer", async () => {
      pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "A", expiraEn: en(60_000) });
      pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "B", expiraEn: en(120_000) });
      expect(scheduler.pendientes).toBe(1);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 02:00");
      await scheduler.avanzar(1000);
      expect(cuentaRegresiva().texto).toBe("El código se renueva en 01:59");
    });

    it("shows no countdown for a code without a readable expiry", () => {
      pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "A", expiraEn: en(60_000) });
      pantalla.alCambiarEstado({
        status: "esperando_codigo",
        codigo: "B",
        expiraEn: new Date(NaN),
      });
      expect(elementos.codigo.textContent).toBe("B");
      expect(cuentaRegresiva().visible).toBe(false);
      expect(scheduler.pendientes).toBe(0);
    });

    it("replaces a start-up error", () => {
      pantalla.mostrarErrorArranque(ERROR_RED);
      pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "ABC123", expiraEn: en(1) });
      expect(elementos.errorArranque.hidden).toBe(true);
      expect(elementos.codigo.textContent).toBe("ABC123");
    });
  });

  describe("leaving the code", () => {
    beforeEach(async () => {
      pantalla.alCambiarEstado({
        status: "esperando_codigo",
        codigo: "ABC123",
        expiraEn: en(600_000),
      });
      await scheduler.avanzar(1000);
    });

    it("on expiry empties the code, stops the countdown and asks for a new code", async () => {
      pantalla.alCambiarEstado({ status: "codigo_expirado" });
      expect(elementos.codigo.textContent).toBe("");
      expect(cuentaRegresiva()).toEqual({ texto: "El código se renueva en 09:59", visible: false });
      expect(scheduler.pendientes).toBe(0);
      expect(start).toHaveBeenCalledTimes(1);
      expect(start).toHaveBeenCalledWith();
      await vaciarMicrotareas();
      expect(elementos.errorArranque.hidden).toBe(true);
    });

    it("shows the start-up error when the new code cannot be had", async () => {
      start.mockRejectedValueOnce(ERROR_RED);
      pantalla.alCambiarEstado({ status: "codigo_expirado" });
      await vaciarMicrotareas();
      expect(elementos.errorArranque.hidden).toBe(false);
      expect(elementos.errorArranque.textContent).toBe(textoErrorArranque(ERROR_RED));
      expect(console.error).toHaveBeenCalledWith("Error arrancando la app:", ERROR_RED);
    });

    it("when paired stops the countdown and starts the session", () => {
      pantalla.alCambiarEstado({ status: "emparejado", dspToken: "tok-1" });
      expect(alEmparejar).toHaveBeenCalledWith("tok-1");
      expect(cuentaRegresiva().visible).toBe(false);
      expect(scheduler.pendientes).toBe(0);
      expect(start).not.toHaveBeenCalled();
    });

    it("when unpaired only stops the countdown", () => {
      pantalla.alCambiarEstado({ status: "sin_emparejar" });
      expect(cuentaRegresiva().visible).toBe(false);
      expect(scheduler.pendientes).toBe(0);
      expect(elementos.codigo.textContent).toBe("ABC123");
      expect(start).not.toHaveBeenCalled();
      expect(alEmparejar).not.toHaveBeenCalled();
    });
  });

  it("shows the start-up error on the pairing screen with an empty code", () => {
    elementos.codigo.textContent = "ABC123";
    elementos.pantallaEmparejamiento.hidden = true;
    elementos.pantallaReproductor.hidden = false;
    pantalla.mostrarErrorArranque(ERROR_RED);
    expect(console.error).toHaveBeenCalledWith("Error arrancando la app:", ERROR_RED);
    expect(elementos.pantallaEmparejamiento.hidden).toBe(false);
    expect(elementos.pantallaReproductor.hidden).toBe(true);
    expect(elementos.codigo.textContent).toBe("");
    expect(elementos.errorArranque.hidden).toBe(false);
    expect(elementos.errorArranque.textContent).toBe(
      'Error: {"tipo":"red","mensaje":"Error de red al contactar el backend.","causa":{}}',
    );
  });

  it("writes outside text as text, never as markup", () => {
    pantalla.alCambiarEstado({ status: "esperando_codigo", codigo: "<b>X</b>", expiraEn: en(1) });
    pantalla.mostrarErrorArranque("<img src=x>");
    expect(elementos.codigo.children).toHaveLength(0);
    expect(elementos.errorArranque.children).toHaveLength(0);
    expect(elementos.errorArranque.textContent).toBe("Error: <img src=x>");
  });

  it("logs an exception inside the listener and lets it go no further", () => {
    const fallo = new Error("falla la sesión");
    alEmparejar.mockImplementation(() => {
      throw fallo;
    });
    expect(() =>
      pantalla.alCambiarEstado({ status: "emparejado", dspToken: "tok-1" }),
    ).not.toThrow();
    expect(console.error).toHaveBeenCalledWith(
      "[debug] EXCEPCIÓN dentro del listener de pairingMachine:",
      fallo,
    );
  });
});

describe("pairing screen with the machine", () => {
  /** Fails the first `fallos` code requests, then gives codes. */
  class BackendQueFallaAlPrincipio implements BackendDeEmparejamiento {
    solicitudes = 0;
    constructor(
      private fallos: number,
      private readonly scheduler: FakeScheduler,
    ) {}
    requestPairing(): Promise<PairingCode> {
      this.solicitudes += 1;
      if (this.fallos > 0) {
        this.fallos -= 1;
        return Promise.reject(ERROR_RED);
      }
      return Promise.resolve({
        codigo: `COD${this.solicitudes}`,
        expiraEn: new Date(this.scheduler.reloj() + 60_000),
      });
    }
    pollPairingStatus(): Promise<{ dspToken: string } | null> {
      return Promise.resolve(null);
    }
  }

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    construirDocumento();
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  function montar(fallos: number) {
    const scheduler = new FakeScheduler();
    const backend = new BackendQueFallaAlPrincipio(fallos, scheduler);
    const maquina = new PairingMachine(backend, scheduler, {
      reloj: scheduler.reloj,
      aleatorio: () => 0,
    });
    const elementos = elementosEmparejamiento(document);
    const pantalla = new PantallaEmparejamiento(elementos, {
      maquina,
      scheduler,
      alEmparejar: () => undefined,
      reloj: scheduler.reloj,
    });
    maquina.onStateChanged(pantalla.alCambiarEstado);
    return { scheduler, backend, maquina, elementos, pantalla };
  }

  it("replaces the start-up error with the code that a retry obtains", async () => {
    const { scheduler, backend, maquina, elementos, pantalla } = montar(2);
    await maquina.start().catch((error: unknown) => pantalla.mostrarErrorArranque(error));
    expect(elementos.errorArranque.hidden).toBe(false);
    await scheduler.avanzar(5000);
    expect(elementos.errorArranque.hidden).toBe(false);
    await scheduler.avanzar(10_000);
    expect(backend.solicitudes).toBe(3);
    expect(elementos.errorArranque.hidden).toBe(true);
    expect(elementos.codigo.textContent).toBe("COD3");
    expect(elementos.expiracionCodigo.textContent).toBe("El código se renueva en 01:00");
  });

  it("requests exactly one new code per expiry", async () => {
    const { scheduler, backend, maquina, elementos } = montar(0);
    await maquina.start();
    await scheduler.avanzar(60_000);
    expect(backend.solicitudes).toBe(2);
    expect(elementos.codigo.textContent).toBe("COD2");
  });
});
