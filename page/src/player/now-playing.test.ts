import { describe, expect, it } from "vitest";
import { textoIso } from "../common/iso-time";
import type { EntradaMedia, EntradaPagina, QueueItem } from "./content-model";
import { NowPlayingTracker, type EstadoObservado, type NowPlayingPayload } from "./now-playing";
import type { FaseReproductor } from "./player-machine";

const AHORA = Date.UTC(2026, 2, 1, 10, 0, 0, 0);

function medio(id: string, extra: Partial<EntradaMedia> = {}): EntradaMedia {
  return {
    id,
    nombre: `Medio ${id}`,
    tipo: "imagen",
    ruta: `http://quorvia-produccion.localhost:4001/medios/${id}`,
    bucket: "quorvia-produccion",
    path: "medios",
    key: id,
    duracionSeg: 10,
    ...extra,
  };
}

function pagina(orden: number): EntradaPagina {
  return { tipo: "escenario_pagina", id: `pagina-${orden}`, orden, widgets: [] };
}

const A = medio("a");
const B = medio("b");
// Another entry of the same media file.
const A_OTRA_VEZ = medio("a", { nombre: "Otra vez a" });
const P0 = pagina(0);

function estado(
  fase: FaseReproductor,
  cola: readonly QueueItem[],
  indice: number,
  hace: number | null = 0,
): EstadoObservado {
  return {
    fase,
    cola,
    indice,
    inicioReproduccion: hace === null ? null : textoIso(AHORA - hace),
  };
}

/** "<mulUuid or 'pagina'> <orden>/<total> +<posicionMs>", or null. */
function resumen(payload: NowPlayingPayload | null): string | null {
  if (payload === null) return null;
  return `${payload.item?.mulUuid ?? "pagina"} ${payload.orden}/${payload.total} +${payload.posicionMs}`;
}

type Paso = ["procesar" | "actual", EstadoObservado, string | null] | ["reiniciar"];

const casos: Array<{ caso: string; pasos: Paso[] }> = [
  {
    caso: "a one-entry queue that loops reports its entry once",
    pasos: [
      ["procesar", estado("pidiendo_contenido", [], 0), null],
      ["procesar", estado("descargando", [A], 0), null],
      ["procesar", estado("reproduciendo", [A], 0, 1500), "a 1/1 +1500"],
      ["procesar", estado("descargando", [A], 0), null],
      ["procesar", estado("reproduciendo", [A], 0), null],
    ],
  },
  {
    caso: "each different entry is reported; the phases between them change nothing",
    pasos: [
      ["procesar", estado("reproduciendo", [A, B], 0), "a 1/2 +0"],
      ["procesar", estado("descargando", [A, B], 1), null],
      ["procesar", estado("error_descarga", [A, B], 1), null],
      ["procesar", estado("reproduciendo", [A, B], 1, 250), "b 2/2 +250"],
      ["procesar", estado("reproduciendo", [A, B], 0), "a 1/2 +0"],
    ],
  },
  {
    caso: "after a reset the same entry is reported again",
    pasos: [
      ["procesar", estado("reproduciendo", [A], 0), "a 1/1 +0"],
      ["procesar", estado("error_descarga", [A], 0), null],
      ["reiniciar"],
      ["procesar", estado("reproduciendo", [A], 0), "a 1/1 +0"],
    ],
  },
  {
    caso: "two consecutive entries of the same media id are reported once",
    pasos: [
      ["procesar", estado("reproduciendo", [A, A_OTRA_VEZ], 0), "a 1/2 +0"],
      ["procesar", estado("reproduciendo", [A, A_OTRA_VEZ], 1), null],
    ],
  },
  {
    caso: "a scene page has no item but its place and position",
    pasos: [["procesar", estado("reproduciendo", [A, P0, B], 1, 4000), "pagina 2/3 +4000"]],
  },
  {
    caso: "the position is 0 without a start time and never negative",
    pasos: [
      ["procesar", estado("reproduciendo", [A, B], 0, null), "a 1/2 +0"],
      ["procesar", estado("reproduciendo", [A, B], 1, -3000), "b 2/2 +0"],
    ],
  },
  {
    caso: "an index past the queue plays nothing",
    pasos: [
      ["procesar", estado("reproduciendo", [A], 1), null],
      ["actual", estado("reproduciendo", [A], 1), null],
    ],
  },
  {
    caso: "the current payload comes again and again, and counts as reported",
    pasos: [
      ["procesar", estado("reproduciendo", [A, B], 1, 100), "b 2/2 +100"],
      ["actual", estado("reproduciendo", [A, B], 1, 9000), "b 2/2 +9000"],
      ["actual", estado("reproduciendo", [A, B], 0, 20), "a 1/2 +20"],
      ["procesar", estado("reproduciendo", [A, B], 0, 30), null],
    ],
  },
  {
    caso: "no current payload while downloading or without a player",
    pasos: [
      ["actual", estado("descargando", [A], 0), null],
      ["actual", {}, null],
      ["procesar", estado("reproduciendo", [A], 0), "a 1/1 +0"],
    ],
  },
];

describe("NowPlayingTracker", () => {
  it.each(casos)("$caso", ({ pasos }) => {
    const seguidor = new NowPlayingTracker(() => AHORA);
    const obtenidos = pasos.map((paso) => {
      if (paso[0] === "reiniciar") {
        seguidor.reiniciar();
        return paso;
      }
      const [operacion, entrada] = paso;
      const payload =
        operacion === "procesar"
          ? seguidor.procesarCambioDeEstado(entrada)
          : seguidor.payloadActual(entrada);
      return [operacion, entrada, resumen(payload)];
    });
    expect(obtenidos).toEqual(pasos);
  });

  it("copies the media entry's fields into the item, and only those", () => {
    const seguidor = new NowPlayingTracker(() => AHORA);
    const conTodo = medio("v", {
      tipo: "video",
      bucket: "otro-bucket",
      duracionSeg: 42,
      rutaRespaldo: "http://quorvia-produccion.localhost:4001/medios/v",
      rutaLocal: "blob:local/v",
    });
    const sinDuracion = medio("w");
    delete sinDuracion.duracionSeg;

    expect(
      seguidor.payloadActual(estado("reproduciendo", [conTodo, sinDuracion], 0, 1234)),
    ).toEqual({
      orden: 1,
      total: 2,
      posicionMs: 1234,
      item: {
        mulUuid: "v",
        nombre: "Medio v",
        tipo: "video",
        bucket: "otro-bucket",
        path: "medios",
        key: "v",
        duracionSeg: 42,
      },
    });
    const payload = seguidor.payloadActual(estado("reproduciendo", [conTodo, sinDuracion], 1));
    expect(payload?.item).toStrictEqual({
      mulUuid: "w",
      nombre: "Medio w",
      tipo: "imagen",
      bucket: "quorvia-produccion",
      path: "medios",
      key: "w",
    });
  });
});
