// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  continuesPartial,
  outcomeBySize,
  parseContentRange,
  validatorOf,
  type PartialEntry,
} from "./partial-download";

const ETAG = '"9e107d9d372bb6826bd81d3542a419d6"';
const MODIFIED = "Fri, 01 Mar 2024 10:00:00 GMT";
const partial: PartialEntry = { size: 1000, total: 5000, validator: ETAG };

describe("continuing a partial", () => {
  it.each<[string, number, Record<string, string>, PartialEntry, boolean]>([
    [
      "206 from its end, same total and ETag",
      206,
      { "content-range": "bytes 1000-4999/5000", etag: ETAG },
      partial,
      true,
    ],
    ["a 200: the whole object again", 200, { etag: ETAG }, partial, false],
    ["a 416", 416, { "content-range": "bytes */5000", etag: ETAG }, partial, false],
    [
      "206 starting elsewhere",
      206,
      { "content-range": "bytes 0-4999/5000", etag: ETAG },
      partial,
      false,
    ],
    [
      "206 of another total",
      206,
      { "content-range": "bytes 1000-5999/6000", etag: ETAG },
      partial,
      false,
    ],
    [
      "206 with another ETag",
      206,
      { "content-range": "bytes 1000-4999/5000", etag: '"otro"' },
      partial,
      false,
    ],
    ["206 without any validator", 206, { "content-range": "bytes 1000-4999/5000" }, partial, false],
    ["206 without Content-Range", 206, { etag: ETAG }, partial, false],
    [
      "206 with an unknown total",
      206,
      { "content-range": "bytes 1000-4999/*", etag: ETAG },
      partial,
      false,
    ],
    [
      "Last-Modified when there is no ETag",
      206,
      { "content-range": "bytes 1000-4999/5000", "last-modified": MODIFIED },
      { ...partial, validator: MODIFIED },
      true,
    ],
    [
      "an ETag that appeared where Last-Modified was the validator",
      206,
      { "content-range": "bytes 1000-4999/5000", etag: ETAG, "last-modified": MODIFIED },
      { ...partial, validator: MODIFIED },
      false,
    ],
  ])("%s", (_case, status, headers, entry, expected) => {
    expect(continuesPartial(entry, { status, headers: new Headers(headers) })).toBe(expected);
  });
});

describe("the validator and the range of an answer", () => {
  it("takes the ETag, else Last-Modified, else none", () => {
    expect(validatorOf(new Headers({ etag: ETAG, "last-modified": MODIFIED }))).toBe(ETAG);
    expect(validatorOf(new Headers({ "last-modified": MODIFIED }))).toBe(MODIFIED);
    expect(validatorOf(new Headers({ etag: "" }))).toBeNull();
    expect(validatorOf(new Headers())).toBeNull();
  });

  it.each<[string | null, ReturnType<typeof parseContentRange>]>([
    ["bytes 0-0/1", { start: 0, end: 0, total: 1 }],
    ["bytes 10-99/100", { start: 10, end: 99, total: 100 }],
    ["bytes 10-100/100", null],
    ["bytes 20-10/100", null],
    ["bytes */100", null],
    ["items 0-1/2", null],
    [null, null],
  ])("reads %s", (header, expected) => {
    expect(parseContentRange(header)).toEqual(expected);
  });
});

describe("completion by size", () => {
  it.each<[number, number, ReturnType<typeof outcomeBySize>]>([
    [5000, 5000, "complete"],
    [0, 0, "complete"],
    [4999, 5000, "short"],
    [0, 5000, "short"],
    [5001, 5000, "overlong"],
  ])("%i of %i bytes: %s", (received, total, expected) => {
    expect(outcomeBySize(received, total)).toBe(expected);
  });
});
