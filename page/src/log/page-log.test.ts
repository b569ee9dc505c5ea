import { describe, expect, test, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  BATCH_ENTRIES,
  BATCH_WAIT_MS,
  BUFFER_ENTRIES,
  MESSAGE_CHARS,
  PageLog,
  type LogEntry,
} from "./page-log";

interface SentBatch {
  entries: readonly LogEntry[];
  dropped: number;
  answer: (error?: unknown) => void;
}

function fixture() {
  const scheduler = new FakeScheduler();
  const sent: SentBatch[] = [];
  const report = vi.fn();
  const log = new PageLog({
    sink: {
      writeLog: (entries, dropped) =>
        new Promise<void>((resolve, reject) => {
          sent.push({
            entries,
            dropped,
            answer: (error) => (error === undefined ? resolve() : reject(error)),
          });
        }),
    },
    scheduler,
    clock: scheduler.clock,
    report,
  });
  const lines = (count: number, from = 0) => {
    for (let n = from; n < from + count; n += 1) log.add("log", `línea ${n}`);
  };
  return { scheduler, sent, report, log, lines };
}

describe("PageLog", () => {
  test("sends a batch when it is full, or once the first line has waited its time", async () => {
    const { scheduler, sent, log, lines } = fixture();
    log.add("warn", "Descarga falló: 404 Not Found (x)");
    await scheduler.advance(BATCH_WAIT_MS - 1);
    expect(sent).toHaveLength(0);
    await scheduler.advance(1);
    expect(sent).toEqual([
      {
        entries: [
          {
            level: "warn",
            message: "Descarga falló: 404 Not Found (x)",
            time: Date.UTC(2026, 0, 1),
          },
        ],
        dropped: 0,
        answer: expect.any(Function),
      },
    ]);
    sent[0]!.answer();
    await scheduler.advance(0);

    lines(BATCH_ENTRIES);
    expect(sent).toHaveLength(2);
    expect(sent[1]!.entries).toHaveLength(BATCH_ENTRIES);
  });

  test("a flood costs a few bridge calls, bounded memory, and one count of what was dropped", async () => {
    const { scheduler, sent, lines } = fixture();
    const total = 100_000;
    lines(total);
    for (let i = 0; i < sent.length; i += 1) {
      expect(sent).toHaveLength(i + 1); // one batch at a time
      sent[i]!.answer();
      await scheduler.advance(BATCH_WAIT_MS);
    }
    const entries = sent.flatMap((batch) => batch.entries);
    const dropped = sent.map((batch) => batch.dropped).filter((count) => count > 0);
    expect(entries.length).toBeLessThanOrEqual(BUFFER_ENTRIES + BATCH_ENTRIES);
    expect(dropped).toHaveLength(1);
    expect(entries.length + dropped[0]!).toBe(total);
    expect(entries.map((entry) => entry.message)).toEqual(
      Array.from({ length: entries.length }, (_, n) => `línea ${n}`),
    );
    expect(sent.length).toBeLessThanOrEqual(Math.ceil(entries.length / BATCH_ENTRIES) + 1);
    expect(scheduler.pending).toBe(0);
  });

  test("a refused batch is counted as dropped and said once, without logging it again", async () => {
    const { scheduler, sent, report, lines } = fixture();
    lines(BATCH_ENTRIES);
    sent[0]!.answer(new Error("Command write_log not found"));
    await scheduler.advance(BATCH_WAIT_MS);
    expect(sent[1]).toMatchObject({ entries: [], dropped: BATCH_ENTRIES });
    sent[1]!.answer(new Error("again"));
    await scheduler.advance(BATCH_WAIT_MS);
    expect(report).toHaveBeenCalledOnce();
    expect(report).toHaveBeenCalledWith(
      "Falló escribirLog:",
      new Error("Command write_log not found"),
    );
    sent[2]!.answer();
    await scheduler.advance(BATCH_WAIT_MS);
    expect(sent[2]!.dropped).toBe(BATCH_ENTRIES);
    expect(sent).toHaveLength(3);
  });

  test("flush sends what waits at once; a long message is cut and says how much", async () => {
    const { sent, log } = fixture();
    log.add("error", "x".repeat(MESSAGE_CHARS + 5));
    log.flush();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.entries[0]!.message).toBe(
      `${"x".repeat(MESSAGE_CHARS)} [5 more characters cut]`,
    );
  });
});
