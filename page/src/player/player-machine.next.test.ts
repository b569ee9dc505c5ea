import { afterEach, describe, expect, it, vi } from "vitest";
import type { QueueItem } from "./content-model";
import { lista, montarReproductor } from "../testing/player-machine-fixture";

// The entry after the one on screen is announced once it plays from local URLs, so that the
// presentation can make it ready ahead of its turn; a null withdraws it once that no longer holds.

afterEach(() => {
  vi.restoreAllMocks();
});

function montarConSiguientes() {
  const t = montarReproductor();
  const siguientes: Array<string | null> = [];
  t.maquina.onSiguientePreparado((entrada: QueueItem | null) => {
    siguientes.push(
      entrada === null ? null : `${entrada.id} ${"rutaLocal" in entrada ? "local" : "-"}`,
    );
  });
  return { ...t, siguientes };
}

async function cambiarOParar(t: ReturnType<typeof montarConSiguientes>, que: string) {
  if (que === "cambio") await t.vigilante.emitir(lista(["x"]), true);
  else await t.maquina.detenerPorPerdidaAutorizacion();
}

describe("PlayerMachine next entry", () => {
  it("is announced with its local URL once its prefetch is done, and withdrawn as the next entry starts", async () => {
    const t = montarConSiguientes();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b", "c"]));
    expect(t.resumenes().at(-1)).toBe("reproduciendo:a");
    expect(t.siguientes).toEqual([]);

    t.descargas.todas("b")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.siguientes).toEqual(["b local"]);

    await t.maquina.itemTermino();
    expect(t.resumenes().at(-1)).toBe("reproduciendo:b");
    expect(t.siguientes).toEqual(["b local", null, "c local"]);
  });

  it("is the playing entry itself in a one-entry queue", async () => {
    const t = montarConSiguientes();
    await t.arrancarCon(lista(["a"]));
    await t.scheduler.avanzar(10_000);
    await t.maquina.itemTermino();
    expect(t.siguientes).toEqual(["a local", null, "a local"]);
  });

  it("is not announced when its prefetch fails", async () => {
    const t = montarConSiguientes();
    t.descargas.modos.set("b", "falla");
    await t.arrancarCon(lista(["a", "b"]));
    await t.scheduler.avanzar(0);
    expect(t.siguientes).toEqual([]);
  });

  it.each([
    ["a change of content", "cambio"],
    ["a stop", "parada"],
  ])("is withdrawn by %s", async (_caso, que) => {
    const t = montarConSiguientes();
    await t.arrancarCon(lista(["a", "b"]));
    await t.scheduler.avanzar(0);
    expect(t.siguientes).toEqual(["b local"]);

    await cambiarOParar(t, que);
    expect(t.siguientes).toEqual(["b local", null]);
  });

  it.each([
    ["a change of content", "cambio"],
    ["a stop", "parada"],
  ])("whose prefetch is still running at %s is never announced", async (_caso, que) => {
    const t = montarConSiguientes();
    t.descargas.modos.set("b", "espera");
    await t.arrancarCon(lista(["a", "b"]));

    await cambiarOParar(t, que);
    t.descargas.todas("b")[0]?.resolver();
    await t.scheduler.avanzar(0);
    expect(t.siguientes).toEqual([]);
  });
});
