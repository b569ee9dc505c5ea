import { describe, expect, it, vi } from "vitest";
import {
  memoryRecoveryAddress,
  readRecovery,
  takeRecovery,
  type PageAddress,
} from "./recovery-address";

describe("readRecovery", () => {
  it.each([
    ["quorvia://localhost/index.html", null, null, null],
    [
      "quorvia://localhost/index.html?recovered=hang",
      "hang",
      "quorvia://localhost/index.html",
      null,
    ],
    ["https://quorvia.localhost/?recovered=crash", "crash", "https://quorvia.localhost/", null],
    [
      "https://quorvia.localhost/?recovered=memory#x",
      "memory",
      "https://quorvia.localhost/#x",
      null,
    ],
    ["http://localhost:9/?a=1&recovered=hang", "hang", "http://localhost:9/?a=1", null],
    ["http://localhost:9/?recovered=slow", null, "http://localhost:9/", "slow"],
  ])("%s", (href, reason, cleaned, unknown) => {
    expect(readRecovery(href)).toEqual({ reason, cleaned, unknown });
  });
});

describe("memoryRecoveryAddress", () => {
  it.each([
    ["quorvia://localhost/index.html", "quorvia://localhost/index.html?recovered=memory"],
    ["https://quorvia.localhost/?recovered=hang#a", "https://quorvia.localhost/?recovered=memory"],
    ["http://localhost:9/index.html?x=1", "http://localhost:9/index.html?recovered=memory"],
  ])("%s", (href, expected) => {
    expect(memoryRecoveryAddress(href)).toBe(expected);
  });
});

describe("takeRecovery", () => {
  const address = (href: string, rewrite: PageAddress["rewrite"] = () => undefined) => ({
    href,
    rewrite: vi.fn(rewrite),
    leaveFor: vi.fn(),
  });
  const console = () => ({ warn: vi.fn() });

  it("answers the reason and takes the parameter off the address", () => {
    const page = address("quorvia://localhost/index.html?recovered=crash");
    expect(takeRecovery(page, console())).toBe("crash");
    expect(page.rewrite).toHaveBeenCalledWith("quorvia://localhost/index.html");
  });

  it("leaves an address without the parameter alone", () => {
    const page = address("quorvia://localhost/index.html");
    expect(takeRecovery(page, console())).toBeNull();
    expect(page.rewrite).not.toHaveBeenCalled();
  });

  it("starts as usual, with a warning, for an unknown value or an address it cannot rewrite", () => {
    const warnings = console();
    expect(takeRecovery(address("http://localhost:9/?recovered=slow"), warnings)).toBeNull();
    const refused = address("http://localhost:9/?recovered=hang", () => {
      throw new DOMException("refused", "SecurityError");
    });
    expect(takeRecovery(refused, warnings)).toBe("hang");
    expect(warnings.warn.mock.calls.map((call) => String(call[0]))).toEqual([
      "[debug] recovered=slow desconocido: arranque normal",
      "Falló quitar el parámetro recovered de la dirección:",
    ]);
  });
});
