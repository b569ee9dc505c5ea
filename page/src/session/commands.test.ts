import { describe, expect, test, vi } from "vitest";

import { FakeScheduler, vaciarMicrotareas } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import type { BackendError } from "./backend-error";
import {
  ProcesadorDeComandos,
  crearIniciadorDeSondeo,
  interpretarComando,
  iniciarSondeoComandos,
  type AccionDeComando,
  type RegistroDeComando,
} from "./commands";

const AUTENTICACION: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const RED: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

describe("interpretarComando", () => {
  const ninguna = { accion: "ninguna", exito: true } as const;
  const mostrar = (texto: string) => ({ accion: "mostrar_mensaje", exito: true, texto }) as const;
  const desconocido = (texto: string): AccionDeComando => ({
    accion: "ninguna",
    exito: false,
    error: "Tipo de comando desconocido: " + texto,
  });

  test.each<[string, RegistroDeComando, AccionDeComando]>([
    ["recargar", { cmdUuid: "c", cmdTipo: "recargar" }, { accion: "forzar_chequeo", exito: true }],
    ["sync", { cmdUuid: "c", cmdTipo: "sync" }, { accion: "forzar_chequeo", exito: true }],
    [
      "recargar ignores its payload",
      { cmdUuid: "c", cmdTipo: "recargar", cmdPayload: { texto: "Hola" } },
      { accion: "forzar_chequeo", exito: true },
    ],
    ["reiniciar", { cmdUuid: "c", cmdTipo: "reiniciar" }, { accion: "reiniciar" }],
    ["mensaje with texto", { cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } }, mostrar("Hola")],
    [
      "mensaje with mensaje",
      { cmdTipo: "mensaje", cmdPayload: { mensaje: "Hola" } },
      mostrar("Hola"),
    ],
    ["mensaje with msg", { cmdTipo: "mensaje", cmdPayload: { msg: "Hola" } }, mostrar("Hola")],
    [
      "texto comes before mensaje and msg",
      { cmdTipo: "mensaje", cmdPayload: { msg: "C", mensaje: "B", texto: "A" } },
      mostrar("A"),
    ],
    [
      "null members are passed over",
      { cmdTipo: "mensaje", cmdPayload: { texto: null, mensaje: null, msg: "C" } },
      mostrar("C"),
    ],
    [
      "an empty texto is chosen and then found empty, hiding mensaje",
      { cmdTipo: "mensaje", cmdPayload: { texto: "", mensaje: "B" } },
      ninguna,
    ],
    [
      "an empty mensaje hides msg",
      { cmdTipo: "mensaje", cmdPayload: { mensaje: "", msg: "C" } },
      ninguna,
    ],
    [
      "a texto that is not text hides mensaje",
      { cmdTipo: "mensaje", cmdPayload: { texto: 42, mensaje: "B" } },
      ninguna,
    ],
    [
      "a blank text is still a text",
      { cmdTipo: "mensaje", cmdPayload: { texto: " " } },
      mostrar(" "),
    ],
    ["mensaje without payload", { cmdUuid: "c", cmdTipo: "mensaje" }, ninguna],
    ["mensaje with a null payload", { cmdTipo: "mensaje", cmdPayload: null }, ninguna],
    ["mensaje with an empty payload", { cmdTipo: "mensaje", cmdPayload: {} }, ninguna],
    ["mensaje whose payload is a bare text", { cmdTipo: "mensaje", cmdPayload: "Hola" }, ninguna],
    ["an unknown type", { cmdUuid: "c", cmdTipo: "apagar" }, desconocido("apagar")],
    ["types are case-sensitive", { cmdTipo: "RECARGAR" }, desconocido("RECARGAR")],
    ["an empty type", { cmdTipo: "" }, desconocido("")],
    ["an absent type", { cmdUuid: "c" }, desconocido("undefined")],
    ["a null type", { cmdTipo: null }, desconocido("null")],
    ["a numeric type", { cmdTipo: 7 }, desconocido("7")],
  ])("%s", (_, comando, esperada) => {
    const antes = structuredClone(comando);
    expect(interpretarComando(comando)).toStrictEqual(esperada);
    expect(comando).toStrictEqual(antes);
  });
});

interface Ack {
  token: string;
  cmdUuid: string;
  exito: boolean;
  error: string | undefined;
  responder(): void;
  fallar(error: unknown): void;
}

/** Records each acknowledgement; answers at once unless told to hold them for the test. */
class AcksFalsos {
  readonly llamadas: Ack[] = [];
  retener = false;
  fallo: { error: unknown } | null = null;

  constructor(private readonly registro: string[]) {}

  readonly acknowledgeCommand = (
    token: string,
    cmdUuid: string,
    exito: boolean,
    error?: string,
  ): Promise<void> =>
    new Promise((resolve, reject) => {
      this.registro.push(`ack ${cmdUuid} ${exito}` + (error === undefined ? "" : ` ${error}`));
      this.llamadas.push({ token, cmdUuid, exito, error, responder: resolve, fallar: reject });
      if (this.fallo) reject(this.fallo.error);
      else if (!this.retener) resolve();
    });

  ultima(): Ack {
    const ack = this.llamadas.at(-1);
    if (!ack) throw new Error("no acknowledgement was sent");
    return ack;
  }
}

function montar() {
  const registro: string[] = [];
  const acks = new AcksFalsos(registro);
  const consola = { warn: vi.fn() };
  const efectos = {
    forzarChequeo: vi.fn(() => void registro.push("chequeo")),
    mostrarMensaje: vi.fn((texto: string) => void registro.push(`mensaje:${texto}`)),
    recargarPagina: vi.fn(() => void registro.push("recarga")),
  };
  const procesador = new ProcesadorDeComandos({ cliente: acks, consola, ...efectos });
  return {
    registro,
    acks,
    consola,
    efectos,
    procesador,
    procesarComando: procesador.procesarComando,
  };
}

describe("procesarComando", () => {
  test.each(["recargar", "sync"])(
    "%s starts a check and acknowledges at once with success",
    async (cmdTipo) => {
      const { registro, acks, efectos, procesarComando } = montar();
      // The check is started, not awaited: the acknowledgement does not wait for its end.
      efectos.forzarChequeo.mockImplementation(() => {
        registro.push("chequeo");
        void new Promise(() => undefined);
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo }, "tok");
      expect(registro).toStrictEqual(["chequeo", "ack c1 true"]);
      expect(acks.ultima()).toMatchObject({ token: "tok", cmdUuid: "c1", error: undefined });
    },
  );

  test("mensaje shows its text and acknowledges with success", async () => {
    const { registro, procesarComando } = montar();
    await procesarComando(
      { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { mensaje: "Hola" } },
      "tok",
    );
    expect(registro).toStrictEqual(["mensaje:Hola", "ack c1 true"]);
  });

  test.each([
    ["no payload", { cmdUuid: "c1", cmdTipo: "mensaje" }],
    ["an empty text", { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "" } }],
  ])("mensaje with %s shows nothing and acknowledges with success", async (_, comando) => {
    const { registro, efectos, procesarComando } = montar();
    await procesarComando(comando, "tok");
    expect(registro).toStrictEqual(["ack c1 true"]);
    expect(efectos.mostrarMensaje).not.toHaveBeenCalled();
  });

  test("an unknown type is acknowledged with failure and its error text", async () => {
    const { registro, acks, procesarComando } = montar();
    await procesarComando({ cmdUuid: "c1", cmdTipo: "apagar" }, "tok");
    expect(registro).toStrictEqual(["ack c1 false Tipo de comando desconocido: apagar"]);
    expect(acks.ultima().error).toBe("Tipo de comando desconocido: apagar");
  });

  describe("a command whose handling throws is acknowledged with failure", () => {
    test.each<[string, unknown, string]>([
      [
        "a record, as compact JSON",
        { codigo: 3, detalle: "sin área" },
        '{"codigo":3,"detalle":"sin área"}',
      ],
      ["a nested record, as compact JSON", { a: [1, { b: null }] }, '{"a":[1,{"b":null}]}'],
      ["an Error, as text", new Error("sin área"), "Error: sin área"],
      ["a text, as itself", "sin área", "sin área"],
      ["a number, as text", 7, "7"],
    ])("thrown by acting: %s", async (_, lanzado, texto) => {
      const { acks, efectos, procesarComando } = montar();
      efectos.mostrarMensaje.mockImplementation(() => {
        throw lanzado;
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "x" } }, "t");
      expect(acks.llamadas.map(({ exito, error }) => ({ exito, error }))).toStrictEqual([
        { exito: false, error: texto },
      ]);
    });

    test("thrown by interpreting", async () => {
      const { registro, procesarComando } = montar();
      const comando = {
        cmdUuid: "c1",
        get cmdTipo(): string {
          throw { motivo: "ilegible" };
        },
      };
      await procesarComando(comando, "tok");
      expect(registro).toStrictEqual(['ack c1 false {"motivo":"ilegible"}']);
    });

    test("thrown by starting the check", async () => {
      const { registro, efectos, procesarComando } = montar();
      efectos.forzarChequeo.mockImplementation(() => {
        throw new TypeError("sin vigilante");
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(registro).toStrictEqual(["ack c1 false TypeError: sin vigilante"]);
    });
  });

  test.each([
    ["a refused token", AUTENTICACION],
    ["a network failure", RED],
  ])("a failed acknowledgement (%s) is logged once and not retried", async (_, error) => {
    const { acks, consola, procesarComando } = montar();
    acks.fallo = { error };
    await expect(procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok")).resolves.toBe(
      undefined,
    );
    expect(consola.warn).toHaveBeenCalledExactlyOnceWith("Falló acknowledgeCommand:", error);
    expect(acks.llamadas).toHaveLength(1);
  });

  test.each<[string, unknown]>([
    ["null", null],
    ["a text", "c1"],
    ["a record without cmdUuid", { cmdTipo: "sync" }],
    ["a numeric cmdUuid", { cmdUuid: 5, cmdTipo: "sync" }],
    ["an empty cmdUuid", { cmdUuid: "", cmdTipo: "sync" }],
  ])("%s is logged and dropped, with no action and no acknowledgement", async (_, comando) => {
    const { registro, consola, procesarComando } = montar();
    await expect(procesarComando(comando, "tok")).resolves.toBe(undefined);
    expect(registro).toStrictEqual([]);
    expect(consola.warn).toHaveBeenCalledExactlyOnceWith(
      "Comando descartado, sin cmdUuid:",
      comando,
    );
  });

  describe("reiniciar", () => {
    test("acknowledges first, with success and no error text, and reloads once that succeeded", async () => {
      const { registro, acks, consola, procesarComando } = montar();
      acks.retener = true;
      const hecho = procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      await vaciarMicrotareas();
      expect(registro).toStrictEqual(["ack r1 true"]);
      expect(acks.ultima()).toMatchObject({ token: "tok", cmdUuid: "r1", error: undefined });

      acks.ultima().responder();
      await hecho;
      // The reload ends the handling: no second acknowledgement follows it.
      expect(registro).toStrictEqual(["ack r1 true", "recarga"]);
      expect(consola.warn).not.toHaveBeenCalled();
    });

    test.each([
      ["a refused token", AUTENTICACION],
      ["a network failure", RED],
    ])("a failed acknowledgement (%s) is logged and does not reload", async (_, error) => {
      const { registro, acks, consola, efectos, procesarComando } = montar();
      acks.fallo = { error };
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(efectos.recargarPagina).not.toHaveBeenCalled();
      expect(registro).toStrictEqual(["ack r1 true"]);
      expect(consola.warn).toHaveBeenCalledExactlyOnceWith(
        "Falló acknowledgeCommand de reiniciar, no se recarga:",
        error,
      );
    });

    test("an acknowledgement answered 204 with no body is a failure: no reload", async () => {
      const peticiones: { path: string; method: string; body: string | undefined }[] = [];
      const cliente = new BackendClient(async (path, init) => {
        peticiones.push({ path, method: init.method, body: init.body });
        return { status: 204, json: async () => JSON.parse("") as unknown };
      });
      const consola = { warn: vi.fn() };
      const recargarPagina = vi.fn();
      const { procesarComando } = new ProcesadorDeComandos({
        cliente,
        consola,
        forzarChequeo: () => undefined,
        mostrarMensaje: () => undefined,
        recargarPagina,
      });

      await procesarComando({ cmdUuid: "r 1", cmdTipo: "reiniciar" }, "tok");

      expect(recargarPagina).not.toHaveBeenCalled();
      expect(peticiones).toStrictEqual([
        { path: "/devices/me/commands/r%201/ack", method: "POST", body: '{"exito":true}' },
      ]);
      expect(consola.warn).toHaveBeenCalledExactlyOnceWith(
        "Falló acknowledgeCommand de reiniciar, no se recarga:",
        {
          tipo: "servidor",
          mensaje: "Respuesta del servidor con un cuerpo inválido.",
          status: 204,
        },
      );
    });

    test("a restart that was not acknowledged is carried out when delivered again", async () => {
      const { registro, acks, procesarComando } = montar();
      acks.fallo = { error: RED };
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      acks.fallo = null;
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(registro).toStrictEqual(["ack r1 true", "ack r1 true", "recarga"]);
    });

    test("a reload that throws is acknowledged again, with failure", async () => {
      const { registro, efectos, procesarComando } = montar();
      efectos.recargarPagina.mockImplementation(() => {
        throw new Error("sin ventana");
      });
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(registro).toStrictEqual(["ack r1 true", "ack r1 false Error: sin ventana"]);
    });
  });

  describe("the set of ids in flight", () => {
    test("a second delivery while the first is handled is dropped without acknowledgement", async () => {
      const { registro, acks, procesarComando } = montar();
      acks.retener = true;
      const primera = procesarComando(
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        "tok",
      );
      await vaciarMicrotareas();
      await procesarComando(
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        "tok",
      );
      expect(registro).toStrictEqual(["mensaje:A", "ack c1 true"]);

      acks.ultima().responder();
      await primera;
      expect(registro).toStrictEqual(["mensaje:A", "ack c1 true"]);
    });

    test("a delivery after the acknowledgement has completed is carried out again", async () => {
      const { registro, procesarComando } = montar();
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(registro).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c1 true"]);
    });

    test.each<[string, (m: ReturnType<typeof montar>) => void, RegistroDeComando]>([
      ["a failed acknowledgement", (m) => (m.acks.fallo = { error: RED }), { cmdTipo: "sync" }],
      [
        "a failed restart acknowledgement",
        (m) => (m.acks.fallo = { error: RED }),
        { cmdTipo: "reiniciar" },
      ],
      ["a restart", () => undefined, { cmdTipo: "reiniciar" }],
      [
        "a handling that threw",
        (m) =>
          m.efectos.forzarChequeo.mockImplementation(() => {
            throw new Error("x");
          }),
        { cmdTipo: "sync" },
      ],
    ])("the id leaves the set after %s", async (_, preparar, comando) => {
      const m = montar();
      preparar(m);
      await m.procesarComando({ cmdUuid: "c1", ...comando }, "tok");
      await m.procesarComando({ cmdUuid: "c1", ...comando }, "tok");
      expect(m.acks.llamadas).toHaveLength(2);
      expect(m.acks.llamadas.every((a) => a.cmdUuid === "c1")).toBe(true);
    });

    test("commands with different ids are handled alongside each other", async () => {
      const { registro, acks, procesarComando } = montar();
      acks.retener = true;
      const a = procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      const b = procesarComando({ cmdUuid: "c2", cmdTipo: "sync" }, "tok");
      await vaciarMicrotareas();
      expect(registro).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c2 true"]);
      for (const ack of acks.llamadas) ack.responder();
      await Promise.all([a, b]);
    });

    test("each processor has its own set; the page keeps one for both paths", async () => {
      const uno = montar();
      const otro = montar();
      uno.acks.retener = true;
      void uno.procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      await otro.procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(otro.registro).toStrictEqual(["chequeo", "ack c1 true"]);
    });
  });
});

/** Answers each fetch of pending commands from a list, or holds it for the test. */
class PendientesFalsos {
  readonly llamadas: { token: string; responder(c: unknown[]): void; fallar(e: unknown): void }[] =
    [];
  respuestas: (unknown[] | { error: unknown } | "retener")[] = [];

  readonly fetchPendingCommands = (token: string): Promise<unknown[]> =>
    new Promise((resolve, reject) => {
      this.llamadas.push({ token, responder: resolve, fallar: reject });
      const respuesta = this.respuestas.shift() ?? [];
      if (respuesta === "retener") return;
      if (Array.isArray(respuesta)) resolve(respuesta);
      else reject(respuesta.error);
    });
}

function montarSondeo() {
  const base = montar();
  const pendientes = new PendientesFalsos();
  const scheduler = new FakeScheduler();
  const iniciar = (token = "tok") =>
    iniciarSondeoComandos(
      {
        cliente: pendientes,
        procesarComando: base.procesarComando,
        scheduler,
        consola: base.consola,
      },
      token,
    );
  return { ...base, pendientes, scheduler, iniciar };
}

describe("command poll", () => {
  test("polls once at once with the token, then every 60 s", async () => {
    const { pendientes, scheduler, iniciar } = montarSondeo();
    iniciar("tok-1");
    expect(pendientes.llamadas.map((l) => l.token)).toStrictEqual(["tok-1"]);
    await scheduler.avanzar(59_999);
    expect(pendientes.llamadas).toHaveLength(1);
    await scheduler.avanzar(1);
    expect(pendientes.llamadas).toHaveLength(2);
    await scheduler.avanzar(120_000);
    expect(pendientes.llamadas.map((l) => l.token)).toStrictEqual([
      "tok-1",
      "tok-1",
      "tok-1",
      "tok-1",
    ]);
  });

  test("handles the commands of one answer in order, each after the previous one ended", async () => {
    const { registro, acks, pendientes, iniciar } = montarSondeo();
    acks.retener = true;
    pendientes.respuestas = [
      [
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        { cmdUuid: "c2", cmdTipo: "sync" },
        { cmdUuid: "c3", cmdTipo: "mensaje", cmdPayload: { texto: "C" } },
      ],
    ];
    iniciar();
    await vaciarMicrotareas();
    expect(registro).toStrictEqual(["mensaje:A", "ack c1 true"]);
    acks.ultima().responder();
    await vaciarMicrotareas();
    expect(registro).toStrictEqual(["mensaje:A", "ack c1 true", "chequeo", "ack c2 true"]);
    acks.ultima().responder();
    await vaciarMicrotareas();
    expect(registro.slice(4)).toStrictEqual(["mensaje:C", "ack c3 true"]);
    expect(acks.llamadas.map((a) => a.token)).toStrictEqual(["tok", "tok", "tok"]);
  });

  test("an answer whose second command restarts: the first is done, then the reload, before the third", async () => {
    const { registro, pendientes, efectos, iniciar } = montarSondeo();
    let alRecargar: string[] | null = null;
    efectos.recargarPagina.mockImplementation(() => {
      alRecargar = [...registro];
    });
    pendientes.respuestas = [
      [
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        { cmdUuid: "c2", cmdTipo: "reiniciar" },
        { cmdUuid: "c3", cmdTipo: "mensaje", cmdPayload: { texto: "C" } },
      ],
    ];
    iniciar();
    await vaciarMicrotareas();
    expect(alRecargar).toStrictEqual(["mensaje:A", "ack c1 true", "ack c2 true"]);
  });

  test.each([
    ["a refused token", AUTENTICACION],
    ["a network failure", RED],
  ])("a failed fetch (%s) is only logged; the timer keeps polling", async (_, error) => {
    const { registro, pendientes, consola, scheduler, iniciar } = montarSondeo();
    pendientes.respuestas = [{ error }, [{ cmdUuid: "c1", cmdTipo: "sync" }]];
    iniciar();
    await vaciarMicrotareas();
    expect(consola.warn).toHaveBeenCalledExactlyOnceWith("Falló fetchPendingCommands:", error);
    expect(registro).toStrictEqual([]);
    expect(scheduler.pendientes).toBe(1);

    await scheduler.avanzar(60_000);
    expect(registro).toStrictEqual(["chequeo", "ack c1 true"]);
  });

  test("an empty answer handles nothing", async () => {
    const { registro, consola, pendientes, iniciar } = montarSondeo();
    pendientes.respuestas = [[]];
    iniciar();
    await vaciarMicrotareas();
    expect(pendientes.llamadas).toHaveLength(1);
    expect(registro).toStrictEqual([]);
    expect(consola.warn).not.toHaveBeenCalled();
  });

  test("stopping cancels the timer; a poll already running goes on to its end", async () => {
    const { registro, pendientes, scheduler, iniciar } = montarSondeo();
    pendientes.respuestas = ["retener"];
    const detener = iniciar();
    detener();
    expect(scheduler.pendientes).toBe(0);

    pendientes.llamadas[0]?.responder([{ cmdUuid: "c1", cmdTipo: "sync" }]);
    await scheduler.avanzar(600_000);
    expect(registro).toStrictEqual(["chequeo", "ack c1 true"]);
    expect(pendientes.llamadas).toHaveLength(1);
  });

  test("a poll longer than 60 s overlaps the next, which drops the command still in flight", async () => {
    const { registro, acks, pendientes, scheduler, iniciar } = montarSondeo();
    acks.retener = true;
    pendientes.respuestas = [
      [{ cmdUuid: "c1", cmdTipo: "sync" }],
      [
        { cmdUuid: "c1", cmdTipo: "sync" },
        { cmdUuid: "c2", cmdTipo: "sync" },
      ],
    ];
    iniciar();
    await scheduler.avanzar(60_000);
    expect(pendientes.llamadas).toHaveLength(2);
    expect(registro).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c2 true"]);

    for (const ack of acks.llamadas) ack.responder();
    await vaciarMicrotareas();
    expect(acks.llamadas.map((a) => a.cmdUuid)).toStrictEqual(["c1", "c2"]);
  });

  test("a command pushed by realtime while the poll handles it is dropped", async () => {
    const { registro, acks, pendientes, procesarComando, iniciar } = montarSondeo();
    acks.retener = true;
    pendientes.respuestas = [[{ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } }]];
    iniciar();
    await vaciarMicrotareas();
    await procesarComando({ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } }, "tok");
    acks.ultima().responder();
    await vaciarMicrotareas();
    expect(registro).toStrictEqual(["mensaje:A", "ack c1 true"]);
  });

  test("a command the poll delivers while realtime handles it is dropped; the poll goes on", async () => {
    const { registro, acks, pendientes, procesarComando, iniciar } = montarSondeo();
    acks.retener = true;
    const porTiempoReal = procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
    await vaciarMicrotareas();
    pendientes.respuestas = [
      [
        { cmdUuid: "c1", cmdTipo: "sync" },
        { cmdUuid: "c2", cmdTipo: "mensaje", cmdPayload: { texto: "B" } },
      ],
    ];
    iniciar();
    await vaciarMicrotareas();
    expect(registro).toStrictEqual(["chequeo", "ack c1 true", "mensaje:B", "ack c2 true"]);
    for (const ack of acks.llamadas) ack.responder();
    await porTiempoReal;
    expect(acks.llamadas).toHaveLength(2);
  });

  test("a processing that rejects is logged and does not escape", async () => {
    const pendientes = new PendientesFalsos();
    const consola = { warn: vi.fn() };
    const fallo = new Error("roto");
    pendientes.respuestas = [[{ cmdUuid: "c1" }]];
    iniciarSondeoComandos(
      {
        cliente: pendientes,
        procesarComando: () => Promise.reject(fallo),
        scheduler: new FakeScheduler(),
        consola,
      },
      "tok",
    );
    await vaciarMicrotareas();
    expect(consola.warn).toHaveBeenCalledExactlyOnceWith("Falló sondeo de comandos:", fallo);
  });

  test("the plug-in starts one poll per token, each on a fresh scheduler", async () => {
    const pendientes = new PendientesFalsos();
    const schedulers: FakeScheduler[] = [];
    const procesados: [unknown, string][] = [];
    const iniciarSondeo = crearIniciadorDeSondeo(
      pendientes,
      async (comando, token) => void procesados.push([comando, token]),
      () => {
        const s = new FakeScheduler();
        schedulers.push(s);
        return s;
      },
    );
    pendientes.respuestas = [[{ cmdUuid: "c1" }], [{ cmdUuid: "c2" }]];
    const detenerA = iniciarSondeo("tok-a");
    await vaciarMicrotareas();
    detenerA();
    iniciarSondeo("tok-b");
    await vaciarMicrotareas();
    expect(procesados).toStrictEqual([
      [{ cmdUuid: "c1" }, "tok-a"],
      [{ cmdUuid: "c2" }, "tok-b"],
    ]);
    expect(schedulers.map((s) => s.pendientes)).toStrictEqual([0, 1]);
  });
});
