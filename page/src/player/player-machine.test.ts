import { afterEach, describe, expect, it, vi } from "vitest";
import { textoIso } from "../common/iso-time";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  CLAVE_ULTIMO,
  ERROR_AUTENTICACION,
  ERROR_RED,
  TOKEN,
  bytesDe,
  escena,
  lista,
  montarReproductor,
  ultimoConocido,
} from "../testing/player-machine-fixture";
import { AJUSTES_POR_DEFECTO, normalizarContenido, type QueueItem } from "./content-model";
import {
  ItemTimeoutError,
  ajustesConRespaldo,
  conLimiteDeTiempo,
  decidirAvance,
  eventosDeReproduccion,
  limitePreparacionMs,
  retrasoReintentoMs,
  siguienteIndice,
  type ContadoresCronicos,
} from "./player-machine";

afterEach(() => {
  vi.restoreAllMocks();
});

function entrada(respuesta: unknown, i = 0): QueueItem {
  const encontrada = normalizarContenido(respuesta).items[i];
  if (!encontrada) throw new Error(`the answer has no entry ${i}`);
  return encontrada;
}

describe("preparation time limit", () => {
  it.each([
    [0, 360_000],
    [1, 360_000],
    [2, 660_000],
    [3, 960_000],
  ])("an entry with %i files gets %i ms", (archivos, limite) => {
    expect(limitePreparacionMs(archivos)).toBe(limite);
  });

  it("fails with ItemTimeoutError naming the limit when the time passes first", async () => {
    const scheduler = new FakeScheduler();
    const resultado = conLimiteDeTiempo(new Promise<string>(() => undefined), 960_000, scheduler);
    const fallo = expect(resultado).rejects.toSatisfy(
      (error) =>
        error instanceof ItemTimeoutError &&
        error.name === "ItemTimeoutError" &&
        error.message === "Procesamiento del item excedió el límite de 960000ms",
    );
    await scheduler.avanzar(959_999);
    await scheduler.avanzar(1);
    await fallo;
  });

  it("settles like the work when it ends first, and clears its timer", async () => {
    const scheduler = new FakeScheduler();
    await expect(conLimiteDeTiempo(Promise.resolve("listo"), 1_000, scheduler)).resolves.toBe(
      "listo",
    );
    await expect(
      conLimiteDeTiempo(Promise.reject(new Error("roto")), 1_000, scheduler),
    ).rejects.toThrow("roto");
    expect(scheduler.pendientes).toBe(0);
  });
});

describe("retry delay", () => {
  it.each([
    [0, 5_000],
    [1, 5_000],
    [2, 10_000],
    [3, 20_000],
    [4, 30_000],
    [9, 30_000],
  ])("after %i failed attempts waits %i ms", (intentos, retraso) => {
    expect(retrasoReintentoMs(intentos)).toBe(retraso);
  });
});

describe("next index", () => {
  it.each([
    ["the following one", 0, 3, [], 1],
    ["wrapping round", 2, 3, [], 0],
    ["past skipped ones", 0, 3, [1], 2],
    ["the current one as last candidate", 0, 3, [1, 2], 0],
    ["the plain next one when all are skipped", 1, 3, [0, 1, 2], 2],
    ["the same in a one-entry queue", 0, 1, [], 0],
    ["0 in an empty queue", 0, 0, [], 0],
  ])("takes %s", (_caso, indice, longitud, saltados, siguiente) => {
    expect(siguienteIndice(indice, longitud, new Set(saltados))).toBe(siguiente);
  });
});

describe("chronic-failure bookkeeping", () => {
  it("marks advances chronic once every entry has been skipped two full rounds", () => {
    const todos = new Set([0, 1, 2]);
    let contadores: ContadoresCronicos = { avances: 0, rondas: 0 };
    let indice = 0;
    const cronicos: boolean[] = [];
    for (let i = 0; i < 8; i += 1) {
      const decision = decidirAvance(indice, 3, todos, contadores);
      contadores = decision.contadores;
      indice = decision.siguiente;
      cronicos.push(decision.cronico);
    }
    expect(cronicos).toEqual([false, false, false, false, false, true, true, true]);
    expect(indice).toBe(2);
  });

  it("starts counting again when the queue is not all skipped", () => {
    const decision = decidirAvance(0, 3, new Set([0, 1]), { avances: 2, rondas: 5 });
    expect(decision).toEqual({
      siguiente: 2,
      contadores: { avances: 0, rondas: 0 },
      cronico: false,
    });
  });
});

describe("playback events", () => {
  const inicio = Date.UTC(2026, 0, 1, 10, 0, 0);
  const imagen = entrada(lista(["a"]));

  it.each([
    [12_400, 12],
    [12_600, 13],
    [400, 0],
    [-3_000, 0],
  ])("a showing of %i ms lasts %i s", (duracionMs, segundos) => {
    expect(eventosDeReproduccion(imagen, textoIso(inicio), inicio + duracionMs)).toEqual([
      {
        mulUuid: "a",
        inicio: textoIso(inicio),
        fin: textoIso(inicio + duracionMs),
        duracionSeg: segundos,
      },
    ]);
  });

  it("takes the report time as the start when the start is unknown", () => {
    expect(eventosDeReproduccion(imagen, null, inicio)).toEqual([
      { mulUuid: "a", inicio: textoIso(inicio), fin: textoIso(inicio), duracionSeg: 0 },
    ]);
  });

  it("gives one event per distinct media of a page, in widget order", () => {
    const pagina = entrada(escena([{ orden: 0, medios: ["A", "B", "A"] }]));
    const eventos = eventosDeReproduccion(pagina, textoIso(inicio), inicio + 5_000);
    expect(eventos.map((e) => e.mulUuid)).toEqual(["A", "B"]);
    expect(new Set(eventos.map((e) => `${e.inicio} ${e.fin} ${e.duracionSeg}`)).size).toBe(1);
  });

  it("gives none for a page without media", () => {
    expect(eventosDeReproduccion(entrada(escena([{ orden: 0 }])), null, inicio)).toEqual([]);
  });
});

describe("display settings of a change", () => {
  it("takes the answer's values and keeps the current ones it lacks or nulls", () => {
    const actuales = { ...AJUSTES_POR_DEFECTO, transicionMs: 900, orientacion: "vertical_90" };
    expect(
      ajustesConRespaldo(
        { transicion: "slide", transicionMs: null, mostrarBadgeVersion: true },
        actuales,
      ),
    ).toEqual({ ...actuales, transicion: "slide", mostrarBadgeVersion: true });
  });
});

describe("PlayerMachine start", () => {
  it("fetches, stores the answer, reports the sync and plays the first entry", async () => {
    const t = montarReproductor();
    const respuesta = lista(["a", "b"], { version: 7, transicion: "zoom" });
    const { arranque } = await t.arrancarCon(respuesta);
    await arranque;

    expect(t.resumenes()).toEqual(["pidiendo_contenido:-", "descargando:a", "reproduciendo:a"]);
    expect(t.estado()).toMatchObject({
      transicion: "zoom",
      indice: 0,
      inicioReproduccion: textoIso(t.scheduler.reloj()),
    });
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledWith(TOKEN);
    expect(t.almacen.get(CLAVE_ULTIMO)).toEqual(bytesDe(JSON.stringify(respuesta)));
    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 7, true]]);
    expect(t.plataforma.enterKiosk).toHaveBeenCalledTimes(1);
    expect(t.vigilante.start).toHaveBeenCalledTimes(1);
    expect(t.vigilante.suscritos).toBe(1);
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[true]]);
  });

  it("acts only once", async () => {
    const t = montarReproductor();
    await t.arrancarCon(lista(["a"]));
    await t.maquina.start();
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
    expect(t.vigilante.start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a number", 7, [[TOKEN, 7, true]]],
    ["a text", "7", [[TOKEN, "7", true]]],
    ["null", null, []],
    ["absent", undefined, []],
  ])(
    "reports the sync for a version that is %s only when there is one",
    async (_c, v, llamadas) => {
      const t = montarReproductor();
      await t.arrancarCon({ ...lista(["a"]), version: v });
      expect(t.backend.reportSync.mock.calls).toEqual(llamadas);
    },
  );

  it("plays on when the sync report and the kiosk request fail", async () => {
    const t = montarReproductor();
    t.backend.reportSync.mockRejectedValue({ tipo: "servidor", mensaje: "x", status: 500 });
    t.plataforma.enterKiosk.mockRejectedValue("no kiosk");
    const { arranque } = await t.arrancarCon(lista(["a"]));
    await expect(arranque).resolves.toBeUndefined();
    expect(t.estado().fase).toBe("reproduciendo");
  });

  it("offline with a stored answer of version 5: plays it and reports version 5", async () => {
    const t = montarReproductor(ultimoConocido(lista(["a"], { version: 5, orientacion: "x" })));
    const arranque = t.maquina.start();
    await t.backend.fallar(ERROR_RED);
    await arranque;

    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 5, true]]);
    expect(t.resumenes()).toEqual(["pidiendo_contenido:-", "descargando:a", "reproduciendo:a"]);
    expect(t.estado().orientacion).toBe("x");
    expect(t.plataforma.saveToDisk).not.toHaveBeenCalledWith(CLAVE_ULTIMO, expect.anything());
  });

  it("offline with nothing stored: no content, previous settings, sleep released", async () => {
    const t = montarReproductor();
    const arranque = t.maquina.start();
    await t.backend.fallar(ERROR_RED);
    await arranque;

    expect(t.resumenes()).toEqual(["pidiendo_contenido:-", "sin_contenido:-"]);
    expect(t.estado()).toMatchObject({ ...AJUSTES_POR_DEFECTO, cola: [], indice: 0 });
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[false]]);
    expect(t.backend.reportSync).not.toHaveBeenCalled();

    // Only a change that needs a new queue brings it back to fetching.
    await t.vigilante.emitir(lista([], { transicion: "slide" }), false);
    expect(t.estado().fase).toBe("sin_contenido");
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(1);
    await t.vigilante.emitir(lista(["a"]), true);
    expect(t.estado().fase).toBe("pidiendo_contenido");
    expect(t.backend.fetchAssignedContent).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a server failure", () => ({ tipo: "servidor", mensaje: "Error de servidor.", status: 500 })],
    ["an answer that cannot be normalised", () => ({ version: 9, items: [null] })],
  ])("falls back to the stored answer after %s", async (caso, valor) => {
    const t = montarReproductor(ultimoConocido(lista(["guardado"], { version: 4 })));
    const arranque = t.maquina.start();
    if (caso === "a server failure") await t.backend.fallar(valor());
    else await t.backend.responder(valor());
    await arranque;

    expect(t.resumenes().at(-1)).toBe("reproduciendo:guardado");
    expect(t.backend.reportSync.mock.calls).toEqual([[TOKEN, 4, true]]);
    expect(t.plataforma.saveToDisk).not.toHaveBeenCalledWith(CLAVE_ULTIMO, expect.anything());
  });

  it.each([
    ["text that is not JSON", bytesDe("{roto")],
    ["an answer with a null item", bytesDe(JSON.stringify({ items: [null] }))],
  ])("fails the start when the stored answer is %s", async (_caso, guardado) => {
    const t = montarReproductor({ [CLAVE_ULTIMO]: guardado });
    const arranque = t.maquina.start();
    const fallo = expect(arranque).rejects.toBeDefined();
    await t.backend.fallar(ERROR_RED);
    await fallo;
    expect(t.resumenes()).toEqual(["pidiendo_contenido:-"]);
  });

  it("stops on a refused token: one stopped state, watcher stopped, sleep released", async () => {
    const t = montarReproductor(ultimoConocido(lista(["a"])));
    const arranque = t.maquina.start();
    await t.backend.fallar(ERROR_AUTENTICACION);
    await arranque;

    expect(t.resumenes()).toEqual(["pidiendo_contenido:-", "detenido:-"]);
    expect(t.vigilante.stop).toHaveBeenCalledTimes(1);
    expect(t.vigilante.suscritos).toBe(0);
    expect(t.plataforma.preventSleep.mock.calls).toEqual([[false]]);
    expect(t.plataforma.loadFromDisk).not.toHaveBeenCalled();
    expect(t.backend.reportSync).not.toHaveBeenCalled();

    await t.maquina.detenerPorPerdidaAutorizacion();
    expect(t.estados).toHaveLength(2);
  });
});
