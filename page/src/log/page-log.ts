import type { Clock, Scheduler } from "../common/scheduler";

/** The console methods whose lines reach the host's log. */
export type LogLevel = "debug" | "log" | "info" | "warn" | "error";

/**
 * One console line as the host's log takes it; `time` in milliseconds since the Unix epoch. (A
 * type, not an interface: it goes as a host command's argument.)
 */
export type LogEntry = {
  readonly level: LogLevel;
  readonly message: string;
  readonly time: number;
};

/** Where the batches go: the host's "write_log". */
export interface LogSink {
  writeLog(entries: readonly LogEntry[], dropped: number): Promise<void>;
}

export interface PageLogOptions {
  sink: LogSink;
  scheduler: Scheduler;
  clock: Clock;
  /** Says the log's own failures without logging them again (the console as it was). */
  report: (message: string, error: unknown) => void;
}

/** A batch goes once this many lines wait, or this long after the first of them. */
export const BATCH_ENTRIES = 200;
export const BATCH_WAIT_MS = 500;
/** Lines beyond these wait nowhere: they are counted, and the count goes with the next batch. */
export const BUFFER_ENTRIES = 1000;
export const MESSAGE_CHARS = 8192;

/**
 * The page's console lines on their way to the host's log: kept in a bounded buffer and sent in
 * batches, one at a time, so that a page that floods its console costs one bridge call per batch
 * and never more memory than the buffer.
 */
export class PageLog {
  private buffer: LogEntry[] = [];
  private dropped = 0;
  private sending = false;
  private failing = false;
  private cancelWait: (() => void) | null = null;

  constructor(private readonly options: PageLogOptions) {}

  add(level: LogLevel, message: string): void {
    if (this.buffer.length >= BUFFER_ENTRIES) {
      this.dropped += 1;
      return;
    }
    const kept =
      message.length > MESSAGE_CHARS
        ? `${message.slice(0, MESSAGE_CHARS)} [${message.length - MESSAGE_CHARS} more characters cut]`
        : message;
    this.buffer.push({ level, message: kept, time: this.options.clock() });
    if (this.buffer.length >= BATCH_ENTRIES) {
      this.sendBatch();
    } else {
      this.waitForMore();
    }
  }

  /** Sends everything waiting at once (the page is going away). */
  flush(): void {
    this.cancelTimer();
    if (this.buffer.length === 0 && this.dropped === 0) return;
    this.send(this.buffer.splice(0));
  }

  private waitForMore(): void {
    if (this.cancelWait || this.sending) return;
    this.cancelWait = this.options.scheduler.despues(BATCH_WAIT_MS, () => {
      this.cancelWait = null;
      this.sendBatch();
    });
  }

  private cancelTimer(): void {
    this.cancelWait?.();
    this.cancelWait = null;
  }

  private sendBatch(): void {
    if (this.sending) return;
    this.cancelTimer();
    const batch = this.buffer.splice(0, BATCH_ENTRIES);
    if (batch.length === 0 && this.dropped === 0) return;
    this.sending = true;
    void this.send(batch).finally(() => {
      this.sending = false;
      if (this.buffer.length >= BATCH_ENTRIES) this.sendBatch();
      else if (this.buffer.length > 0 || this.dropped > 0) this.waitForMore();
    });
  }

  private send(batch: LogEntry[]): Promise<void> {
    const dropped = this.dropped;
    this.dropped = 0;
    return this.options.sink.writeLog(batch, dropped).then(
      () => {
        this.failing = false;
      },
      (error: unknown) => {
        this.dropped += batch.length + dropped;
        if (!this.failing) this.options.report("Falló escribirLog:", error);
        this.failing = true;
      },
    );
  }
}
