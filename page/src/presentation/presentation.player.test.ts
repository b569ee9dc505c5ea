import { afterEach, expect, it, vi } from "vitest";
import { montarReproductor } from "../testing/player-machine-fixture";
import { montarPresentacion } from "./testing/presentation-fixture";

afterEach(() => {
  vi.restoreAllMocks();
});

/** A scene whose first page holds three buttons; each page shows its name. */
const escena = {
  version: 1,
  tipo: "escenario",
  paginas: [
    {
      orden: 0,
      avanceManual: true,
      widgets: [
        { tipo: "texto", texto: "inicio" },
        { tipo: "texto", texto: "a la 3", esBotonAvance: true, paginaDestinoOrden: 3 },
        { tipo: "texto", texto: "a la 7", esBotonAvance: true, paginaDestinoOrden: 7 },
        { tipo: "texto", texto: "siguiente", esBotonAvance: true },
      ],
    },
    { orden: 1, widgets: [{ tipo: "texto", texto: "uno" }] },
    { orden: 3, widgets: [{ tipo: "texto", texto: "tres" }] },
  ],
};

it.each([
  ["an existing page opens it", "a la 3", "tres"],
  ["a missing page moves to the next item", "a la 7", "uno"],
  ["no page moves to the next item", "siguiente", "uno"],
])("with the player, a button to %s", async (_, boton, textoMostrado) => {
  const reproductor = montarReproductor();
  const t = montarPresentacion(reproductor.scheduler);
  t.usarReproductor(reproductor.maquina);
  reproductor.maquina.onStateChanged(t.presentacion.listener);
  await reproductor.arrancarCon(escena);
  const textos = () => [...t.escenario.children].map((w) => w.textContent);
  expect(textos()).toEqual(["inicio", "a la 3", "a la 7", "siguiente"]);

  const widget = [...t.escenario.children].find((w) => w.textContent === boton);
  (widget as HTMLElement).click();
  await reproductor.scheduler.avanzar(0);
  expect(t.visibles()).toEqual(["escenario"]);
  expect(textos()).toEqual([textoMostrado]);
});
