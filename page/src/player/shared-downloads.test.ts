import { describe, expect, it } from "vitest";
import { flushMicrotasks } from "../testing/fake-scheduler";
import type { DownloadProgress } from "./download";
import type { DownloadResult, DownloadTarget, FileDownloader } from "./media-download";
import { SharedDownloads } from "./shared-downloads";

interface Call {
  target: DownloadTarget;
  signal: AbortSignal | undefined;
  report: DownloadProgress;
  resolve: (result: DownloadResult) => void;
  fail: (error: unknown) => void;
}

/** A downloader the test settles; an abort only marks its signal, as a download takes time to stop. */
function mount() {
  const calls: Call[] = [];
  const download: FileDownloader = (target, signal, onProgress) =>
    new Promise<DownloadResult>((resolve, fail) => {
      calls.push({ target, signal, report: (...r) => onProgress?.(...r), resolve, fail });
    });
  const call = (i: number): Call => {
    const found = calls[i];
    if (!found) throw new Error(`no download ${i}; there were ${calls.length}`);
    return found;
  };
  return { downloads: new SharedDownloads(download), calls, call };
}

/** A caller of the shared downloads: its progress, its way out and how it ended. */
function caller(t: ReturnType<typeof mount>, target: DownloadTarget, withSignal = true) {
  const reports: unknown[] = [];
  const control = new AbortController();
  let state: "pending" | DownloadResult | "aborted" | "failed" = "pending";
  let failure: unknown;
  const result = t.downloads.fetch(target, withSignal ? control.signal : undefined, (...r) =>
    reports.push(r),
  );
  result.then(
    (value) => (state = value),
    (error: unknown) => {
      failure = error;
      state = error instanceof DOMException && error.name === "AbortError" ? "aborted" : "failed";
    },
  );
  return { reports, leave: () => control.abort(), state: () => state, failure: () => failure };
}

const A = { id: "a", url: "https://bucket.s3.example/medios/a" };
const A_FALLBACK = { id: "a", url: "https://respaldo.s3.example/medios/a" };
const B = { id: "b", url: "https://bucket.s3.example/medios/b" };

describe("SharedDownloads", () => {
  it.each<[string, (c: Call) => void, string]>([
    ["stored", (c) => c.resolve("stored"), "stored"],
    ["unstorable", (c) => c.resolve("unstorable"), "unstorable"],
    ["failed", (c) => c.fail(new Error("Descarga falló: 404 Not Found (a)")), "failed"],
  ])(
    "runs one download per id for every caller, who all get its progress and its end: %s",
    async (_testCase, settle, expected) => {
      const t = mount();
      const first = caller(t, A);
      t.call(0).report(10, 100, false);
      t.call(0).report(20, 100, true);

      // A later caller joins, whatever address it names, and hears the last report at once.
      const second = caller(t, A_FALLBACK, false);
      const other = caller(t, B);
      expect(t.calls.map((c) => c.target)).toEqual([A, B]);
      expect(second.reports).toEqual([[20, 100, true]]);
      t.call(0).report(30, 100, false);
      settle(t.call(0));
      await flushMicrotasks();

      expect(first.reports).toEqual([
        [10, 100, false],
        [20, 100, true],
        [30, 100, false],
      ]);
      expect(second.reports).toEqual([
        [20, 100, true],
        [30, 100, false],
      ]);
      expect([first.state(), second.state(), other.state()]).toEqual([
        expected,
        expected,
        "pending",
      ]);
      expect(second.failure()).toBe(first.failure());

      // Once it has ended, the next caller of the id starts a new one.
      caller(t, A);
      expect(t.calls.map((c) => c.target)).toEqual([A, B, A]);
    },
  );

  it.each<[string, ("leaves" | "stays" | "no signal")[], boolean]>([
    ["one of two callers leaves", ["leaves", "stays"], false],
    ["every caller leaves", ["leaves", "leaves"], true],
    [
      "the caller who started it leaves, one without a signal stays",
      ["leaves", "no signal"],
      false,
    ],
  ])("takes out only the caller who aborts: %s", async (_testCase, kinds, aborted) => {
    const t = mount();
    const callers = kinds.map((kind) => caller(t, A, kind !== "no signal"));
    callers.forEach((c, i) => {
      if (kinds[i] === "leaves") c.leave();
    });
    await flushMicrotasks();

    expect(callers.map((c) => c.state())).toEqual(
      kinds.map((kind) => (kind === "leaves" ? "aborted" : "pending")),
    );
    expect(t.calls).toHaveLength(1);
    expect(t.call(0).signal?.aborted).toBe(aborted);

    // Those who left hear nothing more of it.
    t.call(0).report(5, 10, false);
    t.call(0).resolve("stored");
    await flushMicrotasks();
    expect(callers.map((c) => c.reports)).toEqual(
      kinds.map((kind) => (kind === "leaves" ? [] : [[5, 10, false]])),
    );
    expect(callers.map((c) => c.state())).toEqual(
      kinds.map((kind) => (kind === "leaves" ? "aborted" : "stored")),
    );
  });

  it("starts nothing for a caller whose signal is already aborted", async () => {
    const t = mount();
    const control = new AbortController();
    control.abort();

    await expect(t.downloads.fetch(A, control.signal)).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(t.calls).toHaveLength(0);
  });

  it.each([
    ["it stopped with a failure", (c: Call) => c.fail(new DOMException("aborted", "AbortError"))],
    ["it ended with the file stored", (c: Call) => c.resolve("stored")],
  ])(
    "lets callers who arrive while an abandoned download stops wait, then start one new download: %s",
    async (_testCase, settle) => {
      const t = mount();
      caller(t, A).leave();
      await flushMicrotasks();
      expect(t.call(0).signal?.aborted).toBe(true);

      // The partial of an id has one writer: nothing starts before the old download has ended.
      const waiting = [caller(t, A), caller(t, A_FALLBACK, false)];
      await flushMicrotasks();
      expect(t.calls).toHaveLength(1);

      settle(t.call(0));
      await flushMicrotasks();
      expect(t.calls.map((c) => c.target)).toEqual([A, A]);
      expect(t.call(1).signal?.aborted).toBe(false);
      t.call(1).report(1, 2, false);
      t.call(1).resolve("stored");
      await flushMicrotasks();

      expect(waiting.map((c) => [c.state(), c.reports])).toEqual([
        ["stored", [[1, 2, false]]],
        ["stored", [[1, 2, false]]],
      ]);
    },
  );

  it("lets a caller waiting for an abandoned download leave at once, starting nothing after it", async () => {
    const t = mount();
    caller(t, A).leave();
    const waiting = caller(t, A);
    await flushMicrotasks();
    waiting.leave();
    await flushMicrotasks();
    expect(waiting.state()).toBe("aborted");

    t.call(0).fail(new DOMException("aborted", "AbortError"));
    await flushMicrotasks();
    expect(t.calls).toHaveLength(1);
  });
});
