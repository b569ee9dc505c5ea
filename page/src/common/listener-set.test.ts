import { describe, expect, it } from "vitest";
import { ListenerSet } from "./listener-set";
import { vaciarMicrotareas } from "../testing/fake-scheduler";

describe("ListenerSet", () => {
  it("calls every subscriber synchronously, in subscription order, with the value", () => {
    const conjunto = new ListenerSet<number>();
    const llamadas: string[] = [];
    conjunto.subscribe((v) => llamadas.push(`a${v}`));
    conjunto.subscribe((v) => llamadas.push(`b${v}`));
    conjunto.subscribe((v) => llamadas.push(`c${v}`));

    conjunto.notify(7);

    expect(llamadas).toEqual(["a7", "b7", "c7"]);
  });

  it("removes a subscriber through the returned function, once, leaving the others", () => {
    const conjunto = new ListenerSet<string>();
    const llamadas: string[] = [];
    const oyente = (v: string) => llamadas.push(v);
    const quitarPrimera = conjunto.subscribe(oyente);
    conjunto.subscribe(oyente);

    quitarPrimera();
    quitarPrimera();
    conjunto.notify("x");

    // The same function subscribed twice is two subscriptions.
    expect(llamadas).toEqual(["x"]);
    expect(conjunto.size).toBe(1);
  });

  it("swallows exceptions and rejected promises of subscribers and still calls the rest", async () => {
    const conjunto = new ListenerSet<number>();
    const llamadas: number[] = [];
    conjunto.subscribe(() => {
      throw new Error("sincrono");
    });
    conjunto.subscribe(() => Promise.reject(new Error("asincrono")));
    conjunto.subscribe((v) => llamadas.push(v));

    expect(() => conjunto.notify(1)).not.toThrow();
    // An unhandled rejection here would fail the run.
    await vaciarMicrotareas();
    expect(llamadas).toEqual([1]);
  });

  it("skips subscribers removed during a round and leaves those added to the next round", () => {
    const conjunto = new ListenerSet<number>();
    const llamadas: string[] = [];
    let quitarTercero = () => {};
    conjunto.subscribe((v) => {
      llamadas.push(`primero${v}`);
      quitarTercero();
      conjunto.subscribe((w) => llamadas.push(`nuevo${w}`));
    });
    conjunto.subscribe((v) => llamadas.push(`segundo${v}`));
    quitarTercero = conjunto.subscribe((v) => llamadas.push(`tercero${v}`));

    conjunto.notify(1);

    expect(llamadas).toEqual(["primero1", "segundo1"]);
  });
});
