import { describe, expect, test, vi } from "vitest";

import { FakeScheduler, flushMicrotasks } from "../testing/fake-scheduler";
import { BackendClient } from "./backend-client";
import type { BackendError } from "./backend-error";
import {
  CommandProcessor,
  createPollStarter,
  interpretarComando,
  iniciarSondeoComandos,
  type CommandAction,
  type CommandRecord,
} from "./commands";

const AUTH: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const NETWORK: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };

describe("interpretarComando", () => {
  const ninguna = { accion: "ninguna", exito: true } as const;
  const show = (texto: string) => ({ accion: "mostrar_mensaje", exito: true, texto }) as const;
  const unknown = (texto: string): CommandAction => ({
    accion: "ninguna",
    exito: false,
    error: "Tipo de comando desconocido: " + texto,
  });

  test.each<[string, CommandRecord, CommandAction]>([
    ["recargar", { cmdUuid: "c", cmdTipo: "recargar" }, { accion: "forzar_chequeo", exito: true }],
    ["sync", { cmdUuid: "c", cmdTipo: "sync" }, { accion: "forzar_chequeo", exito: true }],
    [
      "recargar ignores its payload",
      { cmdUuid: "c", cmdTipo: "recargar", cmdPayload: { texto: "Hola" } },
      { accion: "forzar_chequeo", exito: true },
    ],
    ["reiniciar", { cmdUuid: "c", cmdTipo: "reiniciar" }, { accion: "reiniciar" }],
    ["mensaje with texto", { cmdTipo: "mensaje", cmdPayload: { texto: "Hola" } }, show("Hola")],
    ["mensaje with mensaje", { cmdTipo: "mensaje", cmdPayload: { mensaje: "Hola" } }, show("Hola")],
    ["mensaje with msg", { cmdTipo: "mensaje", cmdPayload: { msg: "Hola" } }, show("Hola")],
    [
      "texto comes before mensaje and msg",
      { cmdTipo: "mensaje", cmdPayload: { msg: "C", mensaje: "B", texto: "A" } },
      show("A"),
    ],
    [
      "null members are passed over",
      { cmdTipo: "mensaje", cmdPayload: { texto: null, mensaje: null, msg: "C" } },
      show("C"),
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
    ["a blank text is still a text", { cmdTipo: "mensaje", cmdPayload: { texto: " " } }, show(" ")],
    ["mensaje without payload", { cmdUuid: "c", cmdTipo: "mensaje" }, ninguna],
    ["mensaje with a null payload", { cmdTipo: "mensaje", cmdPayload: null }, ninguna],
    ["mensaje with an empty payload", { cmdTipo: "mensaje", cmdPayload: {} }, ninguna],
    ["mensaje whose payload is a bare text", { cmdTipo: "mensaje", cmdPayload: "Hola" }, ninguna],
    ["an unknown type", { cmdUuid: "c", cmdTipo: "apagar" }, unknown("apagar")],
    ["types are case-sensitive", { cmdTipo: "RECARGAR" }, unknown("RECARGAR")],
    ["an empty type", { cmdTipo: "" }, unknown("")],
    ["an absent type", { cmdUuid: "c" }, unknown("undefined")],
    ["a null type", { cmdTipo: null }, unknown("null")],
    ["a numeric type", { cmdTipo: 7 }, unknown("7")],
  ])("%s", (_, comando, expected) => {
    const before = structuredClone(comando);
    expect(interpretarComando(comando)).toStrictEqual(expected);
    expect(comando).toStrictEqual(before);
  });
});

interface Ack {
  token: string;
  cmdUuid: string;
  exito: boolean;
  error: string | undefined;
  answer(): void;
  fail(error: unknown): void;
}

/** Records each acknowledgement; answers at once unless told to hold them for the test. */
class FakeAcks {
  readonly calls: Ack[] = [];
  hold = false;
  failure: { error: unknown } | null = null;

  constructor(private readonly record: string[]) {}

  readonly acknowledgeCommand = (
    token: string,
    cmdUuid: string,
    exito: boolean,
    error?: string,
  ): Promise<void> =>
    new Promise((resolve, reject) => {
      this.record.push(`ack ${cmdUuid} ${exito}` + (error === undefined ? "" : ` ${error}`));
      this.calls.push({ token, cmdUuid, exito, error, answer: resolve, fail: reject });
      if (this.failure) reject(this.failure.error);
      else if (!this.hold) resolve();
    });

  last(): Ack {
    const ack = this.calls.at(-1);
    if (!ack) throw new Error("no acknowledgement was sent");
    return ack;
  }
}

function mount() {
  const record: string[] = [];
  const acks = new FakeAcks(record);
  const logger = { warn: vi.fn() };
  const effects = {
    forzarChequeo: vi.fn(() => void record.push("chequeo")),
    mostrarMensaje: vi.fn((texto: string) => void record.push(`mensaje:${texto}`)),
    reloadPage: vi.fn(() => void record.push("recarga")),
  };
  const processor = new CommandProcessor({ client: acks, console: logger, ...effects });
  return {
    record,
    acks,
    console: logger,
    effects,
    processor,
    procesarComando: processor.procesarComando,
  };
}

describe("procesarComando", () => {
  test.each(["recargar", "sync"])(
    "%s starts a check and acknowledges at once with success",
    async (cmdTipo) => {
      const { record, acks, effects, procesarComando } = mount();
      // The check is started, not awaited: the acknowledgement does not wait for its end.
      effects.forzarChequeo.mockImplementation(() => {
        record.push("chequeo");
        void new Promise(() => undefined);
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo }, "tok");
      expect(record).toStrictEqual(["chequeo", "ack c1 true"]);
      expect(acks.last()).toMatchObject({ token: "tok", cmdUuid: "c1", error: undefined });
    },
  );

  test("mensaje shows its text and acknowledges with success", async () => {
    const { record, procesarComando } = mount();
    await procesarComando(
      { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { mensaje: "Hola" } },
      "tok",
    );
    expect(record).toStrictEqual(["mensaje:Hola", "ack c1 true"]);
  });

  test.each([
    ["no payload", { cmdUuid: "c1", cmdTipo: "mensaje" }],
    ["an empty text", { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "" } }],
  ])("mensaje with %s shows nothing and acknowledges with success", async (_, comando) => {
    const { record, effects, procesarComando } = mount();
    await procesarComando(comando, "tok");
    expect(record).toStrictEqual(["ack c1 true"]);
    expect(effects.mostrarMensaje).not.toHaveBeenCalled();
  });

  test("an unknown type is acknowledged with failure and its error text", async () => {
    const { record, acks, procesarComando } = mount();
    await procesarComando({ cmdUuid: "c1", cmdTipo: "apagar" }, "tok");
    expect(record).toStrictEqual(["ack c1 false Tipo de comando desconocido: apagar"]);
    expect(acks.last().error).toBe("Tipo de comando desconocido: apagar");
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
    ])("thrown by acting: %s", async (_, thrown, text) => {
      const { acks, effects, procesarComando } = mount();
      effects.mostrarMensaje.mockImplementation(() => {
        throw thrown;
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "x" } }, "t");
      expect(acks.calls.map(({ exito, error }) => ({ exito, error }))).toStrictEqual([
        { exito: false, error: text },
      ]);
    });

    test("thrown by interpreting", async () => {
      const { record, procesarComando } = mount();
      const comando = {
        cmdUuid: "c1",
        get cmdTipo(): string {
          throw { reason: "unreadable" };
        },
      };
      await procesarComando(comando, "tok");
      expect(record).toStrictEqual(['ack c1 false {"reason":"unreadable"}']);
    });

    test("thrown by starting the check", async () => {
      const { record, effects, procesarComando } = mount();
      effects.forzarChequeo.mockImplementation(() => {
        throw new TypeError("sin vigilante");
      });
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(record).toStrictEqual(["ack c1 false TypeError: sin vigilante"]);
    });
  });

  test.each([
    ["a refused token", AUTH],
    ["a network failure", NETWORK],
  ])("a failed acknowledgement (%s) is logged once and not retried", async (_, error) => {
    const { acks, console: logger, procesarComando } = mount();
    acks.failure = { error };
    await expect(procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok")).resolves.toBe(
      undefined,
    );
    expect(logger.warn).toHaveBeenCalledExactlyOnceWith("Falló acknowledgeCommand:", error);
    expect(acks.calls).toHaveLength(1);
  });

  test.each<[string, unknown]>([
    ["null", null],
    ["a text", "c1"],
    ["a record without cmdUuid", { cmdTipo: "sync" }],
    ["a numeric cmdUuid", { cmdUuid: 5, cmdTipo: "sync" }],
    ["an empty cmdUuid", { cmdUuid: "", cmdTipo: "sync" }],
  ])("%s is logged and dropped, with no action and no acknowledgement", async (_, comando) => {
    const { record, console: logger, procesarComando } = mount();
    await expect(procesarComando(comando, "tok")).resolves.toBe(undefined);
    expect(record).toStrictEqual([]);
    expect(logger.warn).toHaveBeenCalledExactlyOnceWith(
      "Comando descartado, sin cmdUuid:",
      comando,
    );
  });

  describe("reiniciar", () => {
    test("acknowledges first, with success and no error text, and reloads once that succeeded", async () => {
      const { record, acks, console: logger, procesarComando } = mount();
      acks.hold = true;
      const done = procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      await flushMicrotasks();
      expect(record).toStrictEqual(["ack r1 true"]);
      expect(acks.last()).toMatchObject({ token: "tok", cmdUuid: "r1", error: undefined });

      acks.last().answer();
      await done;
      // The reload ends the handling: no second acknowledgement follows it.
      expect(record).toStrictEqual(["ack r1 true", "recarga"]);
      expect(logger.warn).not.toHaveBeenCalled();
    });

    test.each([
      ["a refused token", AUTH],
      ["a network failure", NETWORK],
    ])("a failed acknowledgement (%s) is logged and does not reload", async (_, error) => {
      const { record, acks, console: logger, effects, procesarComando } = mount();
      acks.failure = { error };
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(effects.reloadPage).not.toHaveBeenCalled();
      expect(record).toStrictEqual(["ack r1 true"]);
      expect(logger.warn).toHaveBeenCalledExactlyOnceWith(
        "Falló acknowledgeCommand de reiniciar, no se recarga:",
        error,
      );
    });

    test("an acknowledgement answered 204 with no body is a failure: no reload", async () => {
      const requests: { path: string; method: string; body: string | undefined }[] = [];
      const client = new BackendClient(async (path, init) => {
        requests.push({ path, method: init.method, body: init.body });
        return { status: 204, json: async () => JSON.parse("") as unknown };
      });
      const logger = { warn: vi.fn() };
      const reloadPage = vi.fn();
      const { procesarComando } = new CommandProcessor({
        client,
        console: logger,
        forzarChequeo: () => undefined,
        mostrarMensaje: () => undefined,
        reloadPage,
      });

      await procesarComando({ cmdUuid: "r 1", cmdTipo: "reiniciar" }, "tok");

      expect(reloadPage).not.toHaveBeenCalled();
      expect(requests).toStrictEqual([
        { path: "/devices/me/commands/r%201/ack", method: "POST", body: '{"exito":true}' },
      ]);
      expect(logger.warn).toHaveBeenCalledExactlyOnceWith(
        "Falló acknowledgeCommand de reiniciar, no se recarga:",
        {
          tipo: "servidor",
          mensaje: "Respuesta del servidor con un cuerpo inválido.",
          status: 204,
        },
      );
    });

    test("a restart that was not acknowledged is carried out when delivered again", async () => {
      const { record, acks, procesarComando } = mount();
      acks.failure = { error: NETWORK };
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      acks.failure = null;
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(record).toStrictEqual(["ack r1 true", "ack r1 true", "recarga"]);
    });

    test("a reload that throws is acknowledged again, with failure", async () => {
      const { record, effects, procesarComando } = mount();
      effects.reloadPage.mockImplementation(() => {
        throw new Error("sin ventana");
      });
      await procesarComando({ cmdUuid: "r1", cmdTipo: "reiniciar" }, "tok");
      expect(record).toStrictEqual(["ack r1 true", "ack r1 false Error: sin ventana"]);
    });
  });

  describe("the set of ids in flight", () => {
    test("a second delivery while the first is handled is dropped without acknowledgement", async () => {
      const { record, acks, procesarComando } = mount();
      acks.hold = true;
      const first = procesarComando(
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        "tok",
      );
      await flushMicrotasks();
      await procesarComando(
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        "tok",
      );
      expect(record).toStrictEqual(["mensaje:A", "ack c1 true"]);

      acks.last().answer();
      await first;
      expect(record).toStrictEqual(["mensaje:A", "ack c1 true"]);
    });

    test("a delivery after the acknowledgement has completed is carried out again", async () => {
      const { record, procesarComando } = mount();
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      await procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(record).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c1 true"]);
    });

    test.each<[string, (m: ReturnType<typeof mount>) => void, CommandRecord]>([
      [
        "a failed acknowledgement",
        (m) => (m.acks.failure = { error: NETWORK }),
        { cmdTipo: "sync" },
      ],
      [
        "a failed restart acknowledgement",
        (m) => (m.acks.failure = { error: NETWORK }),
        { cmdTipo: "reiniciar" },
      ],
      ["a restart", () => undefined, { cmdTipo: "reiniciar" }],
      [
        "a handling that threw",
        (m) =>
          m.effects.forzarChequeo.mockImplementation(() => {
            throw new Error("x");
          }),
        { cmdTipo: "sync" },
      ],
    ])("the id leaves the set after %s", async (_, prepare, comando) => {
      const m = mount();
      prepare(m);
      await m.procesarComando({ cmdUuid: "c1", ...comando }, "tok");
      await m.procesarComando({ cmdUuid: "c1", ...comando }, "tok");
      expect(m.acks.calls).toHaveLength(2);
      expect(m.acks.calls.every((a) => a.cmdUuid === "c1")).toBe(true);
    });

    test("commands with different ids are handled alongside each other", async () => {
      const { record, acks, procesarComando } = mount();
      acks.hold = true;
      const a = procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      const b = procesarComando({ cmdUuid: "c2", cmdTipo: "sync" }, "tok");
      await flushMicrotasks();
      expect(record).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c2 true"]);
      for (const ack of acks.calls) ack.answer();
      await Promise.all([a, b]);
    });

    test("each processor has its own set; the page keeps one for both paths", async () => {
      const one = mount();
      const other = mount();
      one.acks.hold = true;
      void one.procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      await other.procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
      expect(other.record).toStrictEqual(["chequeo", "ack c1 true"]);
    });
  });
});

/** Answers each fetch of pending commands from a list, or holds it for the test. */
class FakePendingCommands {
  readonly calls: { token: string; answer(c: unknown[]): void; fail(e: unknown): void }[] = [];
  responses: (unknown[] | { error: unknown } | "hold")[] = [];

  readonly fetchPendingCommands = (token: string): Promise<unknown[]> =>
    new Promise((resolve, reject) => {
      this.calls.push({ token, answer: resolve, fail: reject });
      const response = this.responses.shift() ?? [];
      if (response === "hold") return;
      if (Array.isArray(response)) resolve(response);
      else reject(response.error);
    });
}

function mountPoll() {
  const base = mount();
  const pendingCommands = new FakePendingCommands();
  const scheduler = new FakeScheduler();
  const start = (token = "tok") =>
    iniciarSondeoComandos(
      {
        client: pendingCommands,
        procesarComando: base.procesarComando,
        scheduler,
        console: base.console,
      },
      token,
    );
  return { ...base, missing: pendingCommands, scheduler, start };
}

describe("command poll", () => {
  test("polls once at once with the token, then every 60 s", async () => {
    const { missing: pendingCommands, scheduler, start } = mountPoll();
    start("tok-1");
    expect(pendingCommands.calls.map((l) => l.token)).toStrictEqual(["tok-1"]);
    await scheduler.advance(59_999);
    expect(pendingCommands.calls).toHaveLength(1);
    await scheduler.advance(1);
    expect(pendingCommands.calls).toHaveLength(2);
    await scheduler.advance(120_000);
    expect(pendingCommands.calls.map((l) => l.token)).toStrictEqual([
      "tok-1",
      "tok-1",
      "tok-1",
      "tok-1",
    ]);
  });

  test("handles the commands of one answer in order, each after the previous one ended", async () => {
    const { record, acks, missing: pendingCommands, start } = mountPoll();
    acks.hold = true;
    pendingCommands.responses = [
      [
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        { cmdUuid: "c2", cmdTipo: "sync" },
        { cmdUuid: "c3", cmdTipo: "mensaje", cmdPayload: { texto: "C" } },
      ],
    ];
    start();
    await flushMicrotasks();
    expect(record).toStrictEqual(["mensaje:A", "ack c1 true"]);
    acks.last().answer();
    await flushMicrotasks();
    expect(record).toStrictEqual(["mensaje:A", "ack c1 true", "chequeo", "ack c2 true"]);
    acks.last().answer();
    await flushMicrotasks();
    expect(record.slice(4)).toStrictEqual(["mensaje:C", "ack c3 true"]);
    expect(acks.calls.map((a) => a.token)).toStrictEqual(["tok", "tok", "tok"]);
  });

  test("an answer whose second command restarts: the first is done, then the reload, before the third", async () => {
    const { record, missing: pendingCommands, effects, start } = mountPoll();
    let onReload: string[] | null = null;
    effects.reloadPage.mockImplementation(() => {
      onReload = [...record];
    });
    pendingCommands.responses = [
      [
        { cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } },
        { cmdUuid: "c2", cmdTipo: "reiniciar" },
        { cmdUuid: "c3", cmdTipo: "mensaje", cmdPayload: { texto: "C" } },
      ],
    ];
    start();
    await flushMicrotasks();
    expect(onReload).toStrictEqual(["mensaje:A", "ack c1 true", "ack c2 true"]);
  });

  test.each([
    ["a refused token", AUTH],
    ["a network failure", NETWORK],
  ])("a failed fetch (%s) is only logged; the timer keeps polling", async (_, error) => {
    const { record, missing: pendingCommands, console: logger, scheduler, start } = mountPoll();
    pendingCommands.responses = [{ error }, [{ cmdUuid: "c1", cmdTipo: "sync" }]];
    start();
    await flushMicrotasks();
    expect(logger.warn).toHaveBeenCalledExactlyOnceWith("Falló fetchPendingCommands:", error);
    expect(record).toStrictEqual([]);
    expect(scheduler.pending).toBe(1);

    await scheduler.advance(60_000);
    expect(record).toStrictEqual(["chequeo", "ack c1 true"]);
  });

  test("an empty answer handles nothing", async () => {
    const { record, console: logger, missing: pendingCommands, start } = mountPoll();
    pendingCommands.responses = [[]];
    start();
    await flushMicrotasks();
    expect(pendingCommands.calls).toHaveLength(1);
    expect(record).toStrictEqual([]);
    expect(logger.warn).not.toHaveBeenCalled();
  });

  test("stopping cancels the timer; a poll already running goes on to its end", async () => {
    const { record, missing: pendingCommands, scheduler, start } = mountPoll();
    pendingCommands.responses = ["hold"];
    const stop = start();
    stop();
    expect(scheduler.pending).toBe(0);

    pendingCommands.calls[0]?.answer([{ cmdUuid: "c1", cmdTipo: "sync" }]);
    await scheduler.advance(600_000);
    expect(record).toStrictEqual(["chequeo", "ack c1 true"]);
    expect(pendingCommands.calls).toHaveLength(1);
  });

  test("a poll longer than 60 s overlaps the next, which drops the command still in flight", async () => {
    const { record, acks, missing: pendingCommands, scheduler, start } = mountPoll();
    acks.hold = true;
    pendingCommands.responses = [
      [{ cmdUuid: "c1", cmdTipo: "sync" }],
      [
        { cmdUuid: "c1", cmdTipo: "sync" },
        { cmdUuid: "c2", cmdTipo: "sync" },
      ],
    ];
    start();
    await scheduler.advance(60_000);
    expect(pendingCommands.calls).toHaveLength(2);
    expect(record).toStrictEqual(["chequeo", "ack c1 true", "chequeo", "ack c2 true"]);

    for (const ack of acks.calls) ack.answer();
    await flushMicrotasks();
    expect(acks.calls.map((a) => a.cmdUuid)).toStrictEqual(["c1", "c2"]);
  });

  test("a command pushed by realtime while the poll handles it is dropped", async () => {
    const { record, acks, missing: pendingCommands, procesarComando, start } = mountPoll();
    acks.hold = true;
    pendingCommands.responses = [
      [{ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } }],
    ];
    start();
    await flushMicrotasks();
    await procesarComando({ cmdUuid: "c1", cmdTipo: "mensaje", cmdPayload: { texto: "A" } }, "tok");
    acks.last().answer();
    await flushMicrotasks();
    expect(record).toStrictEqual(["mensaje:A", "ack c1 true"]);
  });

  test("a command the poll delivers while realtime handles it is dropped; the poll goes on", async () => {
    const { record, acks, missing: pendingCommands, procesarComando, start } = mountPoll();
    acks.hold = true;
    const viaRealtime = procesarComando({ cmdUuid: "c1", cmdTipo: "sync" }, "tok");
    await flushMicrotasks();
    pendingCommands.responses = [
      [
        { cmdUuid: "c1", cmdTipo: "sync" },
        { cmdUuid: "c2", cmdTipo: "mensaje", cmdPayload: { texto: "B" } },
      ],
    ];
    start();
    await flushMicrotasks();
    expect(record).toStrictEqual(["chequeo", "ack c1 true", "mensaje:B", "ack c2 true"]);
    for (const ack of acks.calls) ack.answer();
    await viaRealtime;
    expect(acks.calls).toHaveLength(2);
  });

  test("a processing that rejects is logged and does not escape", async () => {
    const pendingCommands = new FakePendingCommands();
    const logger = { warn: vi.fn() };
    const failure = new Error("roto");
    pendingCommands.responses = [[{ cmdUuid: "c1" }]];
    iniciarSondeoComandos(
      {
        client: pendingCommands,
        procesarComando: () => Promise.reject(failure),
        scheduler: new FakeScheduler(),
        console: logger,
      },
      "tok",
    );
    await flushMicrotasks();
    expect(logger.warn).toHaveBeenCalledExactlyOnceWith("Falló sondeo de comandos:", failure);
  });

  test("the plug-in starts one poll per token, each on a fresh scheduler", async () => {
    const pendingCommands = new FakePendingCommands();
    const schedulers: FakeScheduler[] = [];
    const processed: [unknown, string][] = [];
    const startPoll = createPollStarter(
      pendingCommands,
      async (comando, token) => void processed.push([comando, token]),
      () => {
        const s = new FakeScheduler();
        schedulers.push(s);
        return s;
      },
    );
    pendingCommands.responses = [[{ cmdUuid: "c1" }], [{ cmdUuid: "c2" }]];
    const stopAt = startPoll("tok-a");
    await flushMicrotasks();
    stopAt();
    startPoll("tok-b");
    await flushMicrotasks();
    expect(processed).toStrictEqual([
      [{ cmdUuid: "c1" }, "tok-a"],
      [{ cmdUuid: "c2" }, "tok-b"],
    ]);
    expect(schedulers.map((s) => s.pending)).toStrictEqual([0, 1]);
  });
});
