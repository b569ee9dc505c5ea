import { expect, it } from "vitest";
import { isoText } from "./iso-time";

it.each([
  [0, "1970-01-01T00:00:00.000Z"],
  [Date.UTC(2026, 0, 2, 3, 4, 5, 67), "2026-01-02T03:04:05.067Z"],
  [Date.UTC(2025, 11, 31, 23, 59, 59, 999), "2025-12-31T23:59:59.999Z"],
  [1.9, "1970-01-01T00:00:00.001Z"],
  [-1, "1969-12-31T23:59:59.999Z"],
])("writes the instant %d as %s", (instant, text) => {
  expect(isoText(instant)).toBe(text);
});

it.each([NaN, Infinity, Date.UTC(10000, 0, 1), Date.UTC(-1, 0, 1)])(
  "refuses the instant %d, which has no four-digit year form",
  (instant) => {
    expect(() => isoText(instant)).toThrow(RangeError);
  },
);
