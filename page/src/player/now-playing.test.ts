import { describe, expect, it } from "vitest";
import { isoText } from "../common/iso-time";
import type { MediaEntry, PageEntry, QueueItem } from "./content-model";
import { NowPlayingTracker, type ObservedState, type NowPlayingPayload } from "./now-playing";
import type { PlayerPhase } from "./player-machine";

const NOW = Date.UTC(2026, 2, 1, 10, 0, 0, 0);

function media(id: string, extra: Partial<MediaEntry> = {}): MediaEntry {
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

function page(orden: number): PageEntry {
  return { tipo: "escenario_pagina", id: `pagina-${orden}`, orden, widgets: [] };
}

const A = media("a");
const B = media("b");
// Another entry of the same media file.
const AGAIN = media("a", { nombre: "Otra vez a" });
const P0 = page(0);

function state(
  fase: PlayerPhase,
  cola: readonly QueueItem[],
  indice: number,
  ago: number | null = 0,
): ObservedState {
  return {
    fase,
    cola,
    indice,
    inicioReproduccion: ago === null ? null : isoText(NOW - ago),
  };
}

/** "<mulUuid or 'pagina'> <orden>/<total> +<posicionMs>", or null. */
function summary(payload: NowPlayingPayload | null): string | null {
  if (payload === null) return null;
  return `${payload.item?.mulUuid ?? "pagina"} ${payload.orden}/${payload.total} +${payload.posicionMs}`;
}

type Step = ["process" | "current", ObservedState, string | null] | ["reiniciar"];

const testCases: Array<{ testCase: string; steps: Step[] }> = [
  {
    testCase: "a one-entry queue that loops reports its entry once",
    steps: [
      ["process", state("pidiendo_contenido", [], 0), null],
      ["process", state("descargando", [A], 0), null],
      ["process", state("reproduciendo", [A], 0, 1500), "a 1/1 +1500"],
      ["process", state("descargando", [A], 0), null],
      ["process", state("reproduciendo", [A], 0), null],
    ],
  },
  {
    testCase: "each different entry is reported; the phases between them change nothing",
    steps: [
      ["process", state("reproduciendo", [A, B], 0), "a 1/2 +0"],
      ["process", state("descargando", [A, B], 1), null],
      ["process", state("error_descarga", [A, B], 1), null],
      ["process", state("reproduciendo", [A, B], 1, 250), "b 2/2 +250"],
      ["process", state("reproduciendo", [A, B], 0), "a 1/2 +0"],
    ],
  },
  {
    testCase: "after a reset the same entry is reported again",
    steps: [
      ["process", state("reproduciendo", [A], 0), "a 1/1 +0"],
      ["process", state("error_descarga", [A], 0), null],
      ["reiniciar"],
      ["process", state("reproduciendo", [A], 0), "a 1/1 +0"],
    ],
  },
  {
    testCase: "two consecutive entries of the same media id are reported once",
    steps: [
      ["process", state("reproduciendo", [A, AGAIN], 0), "a 1/2 +0"],
      ["process", state("reproduciendo", [A, AGAIN], 1), null],
    ],
  },
  {
    testCase: "a scene page has no item but its place and position",
    steps: [["process", state("reproduciendo", [A, P0, B], 1, 4000), "pagina 2/3 +4000"]],
  },
  {
    testCase: "the position is 0 without a start time and never negative",
    steps: [
      ["process", state("reproduciendo", [A, B], 0, null), "a 1/2 +0"],
      ["process", state("reproduciendo", [A, B], 1, -3000), "b 2/2 +0"],
    ],
  },
  {
    testCase: "an index past the queue plays nothing",
    steps: [
      ["process", state("reproduciendo", [A], 1), null],
      ["current", state("reproduciendo", [A], 1), null],
    ],
  },
  {
    testCase: "the current payload comes again and again, and counts as reported",
    steps: [
      ["process", state("reproduciendo", [A, B], 1, 100), "b 2/2 +100"],
      ["current", state("reproduciendo", [A, B], 1, 9000), "b 2/2 +9000"],
      ["current", state("reproduciendo", [A, B], 0, 20), "a 1/2 +20"],
      ["process", state("reproduciendo", [A, B], 0, 30), null],
    ],
  },
  {
    testCase: "no current payload while downloading or without a player",
    steps: [
      ["current", state("descargando", [A], 0), null],
      ["current", {}, null],
      ["process", state("reproduciendo", [A], 0), "a 1/1 +0"],
    ],
  },
];

describe("NowPlayingTracker", () => {
  it.each(testCases)("$testCase", ({ steps }) => {
    const follower = new NowPlayingTracker(() => NOW);
    const obtained = steps.map((step) => {
      if (step[0] === "reiniciar") {
        follower.reiniciar();
        return step;
      }
      const [operation, entry] = step;
      const payload =
        operation === "process"
          ? follower.procesarCambioDeEstado(entry)
          : follower.payloadActual(entry);
      return [operation, entry, summary(payload)];
    });
    expect(obtained).toEqual(steps);
  });

  it("copies the media entry's fields into the item, and only those", () => {
    const follower = new NowPlayingTracker(() => NOW);
    const withAll = media("v", {
      tipo: "video",
      bucket: "otro-bucket",
      duracionSeg: 42,
      rutaRespaldo: "http://quorvia-produccion.localhost:4001/medios/v",
      rutaLocal: "blob:local/v",
    });
    const withoutDuration = media("w");
    delete withoutDuration.duracionSeg;

    expect(
      follower.payloadActual(state("reproduciendo", [withAll, withoutDuration], 0, 1234)),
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
    const payload = follower.payloadActual(state("reproduciendo", [withAll, withoutDuration], 1));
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
