import { describe, expect, it } from "vitest";
import { SingleFlight } from "./single-flight";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("SingleFlight", () => {
  it("drops a call made while an earlier one runs, and runs again once it has finished", async () => {
    const pending: Array<ReturnType<typeof deferred<string>>> = [];
    const args: number[] = [];
    const guard = new SingleFlight((n: number) => {
      args.push(n);
      const d = deferred<string>();
      pending.push(d);
      return d.promise;
    });

    const first = guard.run(1);
    expect(guard.busy).toBe(true);
    await expect(guard.run(2)).resolves.toBeUndefined();
    expect(args).toEqual([1]);

    pending[0]!.resolve("uno");
    await expect(first).resolves.toBe("uno");
    expect(guard.busy).toBe(false);

    const third = guard.run(3);
    pending[1]!.resolve("tres");
    await expect(third).resolves.toBe("tres");
    expect(args).toEqual([1, 3]);
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("fallo"))],
    [
      "throws before returning a promise",
      () => {
        throw new Error("fallo");
      },
    ],
  ])("passes on the failure of a task that %s and frees the guard", async (_testCase, fails) => {
    let calls = 0;
    const guard = new SingleFlight<[], string>(() => {
      calls += 1;
      return calls === 1 ? fails() : Promise.resolve("ok");
    });

    await expect(guard.run()).rejects.toThrow("fallo");
    expect(guard.busy).toBe(false);
    await expect(guard.run()).resolves.toBe("ok");
  });
});
