import { describe, expect, it } from "vitest";
import { ListenerSet } from "./listener-set";
import { flushMicrotasks } from "../testing/fake-scheduler";

describe("ListenerSet", () => {
  it("calls every subscriber synchronously, in subscription order, with the value", () => {
    const set = new ListenerSet<number>();
    const calls: string[] = [];
    set.subscribe((v) => calls.push(`a${v}`));
    set.subscribe((v) => calls.push(`b${v}`));
    set.subscribe((v) => calls.push(`c${v}`));

    set.notify(7);

    expect(calls).toEqual(["a7", "b7", "c7"]);
  });

  it("removes a subscriber through the returned function, once, leaving the others", () => {
    const set = new ListenerSet<string>();
    const calls: string[] = [];
    const listener = (v: string) => calls.push(v);
    const removeFirst = set.subscribe(listener);
    set.subscribe(listener);

    removeFirst();
    removeFirst();
    set.notify("x");

    // The same function subscribed twice is two subscriptions.
    expect(calls).toEqual(["x"]);
    expect(set.size).toBe(1);
  });

  it("swallows exceptions and rejected promises of subscribers and still calls the rest", async () => {
    const set = new ListenerSet<number>();
    const calls: number[] = [];
    set.subscribe(() => {
      throw new Error("sincrono");
    });
    set.subscribe(() => Promise.reject(new Error("asincrono")));
    set.subscribe((v) => calls.push(v));

    expect(() => set.notify(1)).not.toThrow();
    // An unhandled rejection here would fail the run.
    await flushMicrotasks();
    expect(calls).toEqual([1]);
  });

  it("skips subscribers removed during a round and leaves those added to the next round", () => {
    const set = new ListenerSet<number>();
    const calls: string[] = [];
    let removeThird = () => {};
    set.subscribe((v) => {
      calls.push(`primero${v}`);
      removeThird();
      set.subscribe((w) => calls.push(`nuevo${w}`));
    });
    set.subscribe((v) => calls.push(`segundo${v}`));
    removeThird = set.subscribe((v) => calls.push(`tercero${v}`));

    set.notify(1);

    expect(calls).toEqual(["primero1", "segundo1"]);
  });
});
