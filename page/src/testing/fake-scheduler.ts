import type { Cancel, Clock, Scheduler } from "../common/scheduler";

interface Task {
  id: number;
  due: number;
  everyMs: number | null;
  fn: () => void;
}

/**
 * A scheduler on a fake clock: nothing runs until `advance` moves time forward, and then tasks
 * run in the order they fall due (ties in the order they were scheduled).
 */
export class FakeScheduler implements Scheduler {
  private nowMs: number;
  private nextId = 1;
  private tasks: Task[] = [];

  constructor(inicio = Date.UTC(2026, 0, 1)) {
    this.nowMs = inicio;
  }

  readonly clock: Clock = () => this.nowMs;

  cada(ms: number, fn: () => void): Cancel {
    return this.add(ms, ms, fn);
  }

  despues(ms: number, fn: () => void): Cancel {
    return this.add(ms, null, fn);
  }

  /** Tasks waiting to run. */
  get pending(): number {
    return this.tasks.length;
  }

  /** Moves the clock forward, running every task that falls due, and lets promises settle. */
  async advance(ms: number): Promise<void> {
    const target = this.nowMs + ms;
    for (;;) {
      await flushMicrotasks();
      const nextDue = this.nextDue();
      if (!nextDue || nextDue.due > target) break;
      this.nowMs = nextDue.due;
      if (nextDue.everyMs === null) {
        this.tasks = this.tasks.filter((t) => t !== nextDue);
      } else {
        nextDue.due += nextDue.everyMs;
      }
      nextDue.fn();
    }
    this.nowMs = target;
    await flushMicrotasks();
  }

  private add(ms: number, everyMs: number | null, fn: () => void): Cancel {
    const task: Task = {
      id: this.nextId++,
      due: this.nowMs + Math.max(0, ms),
      everyMs,
      fn,
    };
    this.tasks.push(task);
    return () => {
      this.tasks = this.tasks.filter((t) => t !== task);
    };
  }

  private nextDue(): Task | undefined {
    return this.tasks.reduce<Task | undefined>(
      (before, t) =>
        !before || t.due < before.due || (t.due === before.due && t.id < before.id) ? t : before,
      undefined,
    );
  }
}

/** Lets every already-settled promise chain run its callbacks. */
export async function flushMicrotasks(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
