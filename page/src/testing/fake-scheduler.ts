import type { Cancelar, Reloj, Scheduler } from "../common/scheduler";

interface Tarea {
  id: number;
  vence: number;
  cadaMs: number | null;
  fn: () => void;
}

/**
 * A scheduler on a fake clock: nothing runs until `avanzar` moves time forward, and then tasks
 * run in the order they fall due (ties in the order they were scheduled).
 */
export class FakeScheduler implements Scheduler {
  private ahoraMs: number;
  private siguienteId = 1;
  private tareas: Tarea[] = [];

  constructor(inicio = Date.UTC(2026, 0, 1)) {
    this.ahoraMs = inicio;
  }

  readonly reloj: Reloj = () => this.ahoraMs;

  cada(ms: number, fn: () => void): Cancelar {
    return this.agregar(ms, ms, fn);
  }

  despues(ms: number, fn: () => void): Cancelar {
    return this.agregar(ms, null, fn);
  }

  /** Tasks waiting to run. */
  get pendientes(): number {
    return this.tareas.length;
  }

  /** Moves the clock forward, running every task that falls due, and lets promises settle. */
  async avanzar(ms: number): Promise<void> {
    const destino = this.ahoraMs + ms;
    for (;;) {
      await vaciarMicrotareas();
      const proxima = this.proxima();
      if (!proxima || proxima.vence > destino) break;
      this.ahoraMs = proxima.vence;
      if (proxima.cadaMs === null) {
        this.tareas = this.tareas.filter((t) => t !== proxima);
      } else {
        proxima.vence += proxima.cadaMs;
      }
      proxima.fn();
    }
    this.ahoraMs = destino;
    await vaciarMicrotareas();
  }

  private agregar(ms: number, cadaMs: number | null, fn: () => void): Cancelar {
    const tarea: Tarea = {
      id: this.siguienteId++,
      vence: this.ahoraMs + Math.max(0, ms),
      cadaMs,
      fn,
    };
    this.tareas.push(tarea);
    return () => {
      this.tareas = this.tareas.filter((t) => t !== tarea);
    };
  }

  private proxima(): Tarea | undefined {
    return this.tareas.reduce<Tarea | undefined>(
      (antes, t) =>
        !antes || t.vence < antes.vence || (t.vence === antes.vence && t.id < antes.id) ? t : antes,
      undefined,
    );
  }
}

/** Lets every already-settled promise chain run its callbacks. */
export async function vaciarMicrotareas(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
