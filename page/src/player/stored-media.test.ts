import { describe, expect, it, vi } from "vitest";
import type { Fetch } from "./download";
import { mediaOriginOf, storedMediaAt } from "./stored-media";

describe("mediaOriginOf", () => {
  it.each([
    ["quorvia:", "localhost", "quorvia://media.localhost"],
    ["https:", "quorvia.localhost", "https://media.quorvia.localhost"],
    ["http:", "localhost:8123", "http://media.localhost:8123"],
  ])("puts media. before the host of a page at %s//%s", (protocol, host, expected) => {
    expect(mediaOriginOf({ protocol, host })).toBe(expected);
  });

  it("refuses a page address without a host, naming it", () => {
    expect(() => mediaOriginOf({ protocol: "about:", host: "" })).toThrow(/about:.*no host/);
  });
});

describe("storedMediaAt", () => {
  const linux = { protocol: "quorvia:", host: "localhost" };

  it.each([
    [
      { id: "0b6f6c1e-5d1a-4c53-9a51-065f46000003", tipo: "video" },
      "0b6f6c1e-5d1a-4c53-9a51-065f46000003?type=video%2Fmp4",
    ],
    [{ id: "m-1", tipo: "html" }, "m-1?type=text%2Fhtml"],
    [{ id: "m-1", tipo: "audio" }, "m-1?type=audio%2Fmpeg"],
    [{ id: "m-1", tipo: "imagen" }, "m-1?type=image%2Fjpeg"],
    // Ids come from the backend: whatever they hold stays inside the path segment.
    [{ id: "a/b?c#d", tipo: "imagen" }, "a%2Fb%3Fc%23d?type=image%2Fjpeg"],
    [{ id: "x\uD800", tipo: "imagen" }, "x%EF%BF%BD?type=image%2Fjpeg"],
  ])("addresses %o under the media origin", (file, path) => {
    const media = storedMediaAt(linux, vi.fn<Fetch>());
    expect(media.address(file)).toBe(`quorvia://media.localhost/${path}`);
  });

  it.each([
    ["200", () => Promise.resolve(new Response(null, { status: 200 })), true],
    ["404", () => Promise.resolve(new Response(null, { status: 404 })), false],
    ["500", () => Promise.resolve(new Response(null, { status: 500 })), false],
    ["a failed request", () => Promise.reject(new TypeError("Failed to fetch")), false],
    [
      "a fetch that throws",
      () => {
        throw new TypeError("Failed to fetch");
      },
      false,
    ],
  ])("holds a file when the host answers the probe with 200: %s", async (_case, answer, held) => {
    const fetch = vi.fn<Fetch>(answer);
    const media = storedMediaAt(linux, fetch);
    const signal = new AbortController().signal;

    await expect(
      media.holds("quorvia://media.localhost/m-1?type=video%2Fmp4", signal),
    ).resolves.toBe(held);
    // Asked by HEAD, never by reading the file.
    expect(fetch.mock.calls).toEqual([
      [
        "quorvia://media.localhost/m-1?type=video%2Fmp4",
        { method: "HEAD", credentials: "omit", cache: "no-store", signal },
      ],
    ]);
  });
});
