import { afterEach, expect, it, vi } from "vitest";
import { mountPlayer } from "../testing/player-machine-fixture";
import { mountPresentation } from "./testing/presentation-fixture";

afterEach(() => {
  vi.restoreAllMocks();
});

/** A scene whose first page holds three buttons; each page shows its name. */
const scene = {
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
])("with the player, a button to %s", async (_, button, shownText) => {
  const player = mountPlayer();
  const t = mountPresentation(player.scheduler);
  t.usePlayer(player.machine);
  player.machine.onStateChanged(t.presentation.listener);
  await player.startWith(scene);
  const texts = () => [...t.escenario.children].map((w) => w.textContent);
  expect(texts()).toEqual(["inicio", "a la 3", "a la 7", "siguiente"]);

  const widget = [...t.escenario.children].find((w) => w.textContent === button);
  (widget as HTMLElement).click();
  await player.scheduler.advance(0);
  expect(t.visible()).toEqual(["escenario"]);
  expect(texts()).toEqual([shownText]);
});
