import { describe, expect, it } from "vitest";
import { SingleFlight } from "./single-flight";

function diferido<T>() {
  let resolver!: (valor: T) => void;
  let rechazar!: (error: unknown) => void;
  const promesa = new Promise<T>((res, rej) => {
    resolver = res;
    rechazar = rej;
  });
  return { promesa, resolver, rechazar };
}

describe("SingleFlight", () => {
  it("drops a call made while an earlier one runs, and runs again once it has finished", async () => {
    const pendientes: Array<ReturnType<typeof diferido<string>>> = [];
    const argumentos: number[] = [];
    const guardia = new SingleFlight((n: number) => {
      argumentos.push(n);
      const d = diferido<string>();
      pendientes.push(d);
      return d.promesa;
    });

    const primera = guardia.run(1);
    expect(guardia.ocupado).toBe(true);
    await expect(guardia.run(2)).resolves.toBeUndefined();
    expect(argumentos).toEqual([1]);

    pendientes[0]!.resolver("uno");
    await expect(primera).resolves.toBe("uno");
    expect(guardia.ocupado).toBe(false);

    const tercera = guardia.run(3);
    pendientes[1]!.resolver("tres");
    await expect(tercera).resolves.toBe("tres");
    expect(argumentos).toEqual([1, 3]);
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("fallo"))],
    [
      "throws before returning a promise",
      () => {
        throw new Error("fallo");
      },
    ],
  ])("passes on the failure of a task that %s and frees the guard", async (_caso, falla) => {
    let llamadas = 0;
    const guardia = new SingleFlight<[], string>(() => {
      llamadas += 1;
      return llamadas === 1 ? falla() : Promise.resolve("bien");
    });

    await expect(guardia.run()).rejects.toThrow("fallo");
    expect(guardia.ocupado).toBe(false);
    await expect(guardia.run()).resolves.toBe("bien");
  });
});
