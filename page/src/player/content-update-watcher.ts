import { ListenerSet } from "../common/listener-set";
import type { Cancelar, Scheduler } from "../common/scheduler";
import { SingleFlight } from "../common/single-flight";
import { esBackendError, type BackendError } from "../session/backend-error";
import {
  conHuella,
  hayCambioEntre,
  requiereReencolarEntre,
  type RespuestaConHuella,
} from "./change-detection";

/** The part of the backend client the watcher uses. */
export interface FuenteDeContenido {
  fetchAssignedContent(token: string): Promise<unknown>;
}

/** Called with the new answer and whether the change needs a new play queue. */
export type ListenerCambio = (respuesta: unknown, requiereReencolar: boolean) => unknown;
export type ListenerError = (error: BackendError) => unknown;

export const INTERVALO_CHEQUEO_MS = 60_000;

interface Cambio {
  respuesta: unknown;
  requiereReencolar: boolean;
}

/** Polls the assigned content and tells its subscribers when it changed. */
export class ContentUpdateWatcher {
  private readonly cambios = new ListenerSet<Cambio>();
  private readonly errores = new ListenerSet<BackendError>();
  private readonly guardia = new SingleFlight(() => this.chequear());
  private cancelarTick: Cancelar | null = null;
  private base: RespuestaConHuella | null = null;

  constructor(
    private readonly backend: FuenteDeContenido,
    private readonly scheduler: Scheduler,
    private readonly token: string,
    private readonly intervaloMs: number = INTERVALO_CHEQUEO_MS,
  ) {}

  /** Starts the periodic check and checks at once; does nothing when already started. */
  start(): void {
    if (this.cancelarTick !== null) return;
    this.cancelarTick = this.scheduler.cada(this.intervaloMs, () => this.forzarChequeo());
    this.forzarChequeo();
  }

  /** Cancels the periodic check; a running check completes and the baseline stays. */
  stop(): void {
    this.cancelarTick?.();
    this.cancelarTick = null;
  }

  onChanged(listener: ListenerCambio): () => void {
    return this.cambios.subscribe(({ respuesta, requiereReencolar }) =>
      listener(respuesta, requiereReencolar),
    );
  }

  onError(listener: ListenerError): () => void {
    return this.errores.subscribe(listener);
  }

  /** Checks now, unless a check is already running. Nobody awaits it. */
  forzarChequeo(): void {
    this.check().catch((error: unknown) => console.warn("Falló forzarChequeo:", error));
  }

  /** Checks now, unless a check is already running; resolves when this call is done. */
  async check(): Promise<void> {
    await this.guardia.run();
  }

  private async chequear(): Promise<void> {
    let respuesta: unknown;
    try {
      respuesta = await this.backend.fetchAssignedContent(this.token);
    } catch (error: unknown) {
      const registro = comoBackendError(error);
      // Being offline is expected and changes nothing.
      if (registro.tipo !== "red") this.errores.notify(registro);
      return;
    }
    let nueva: RespuestaConHuella;
    try {
      nueva = conHuella(respuesta);
    } catch {
      // A malformed answer cannot be compared; the last good one stays the baseline.
      return;
    }
    const anterior = this.base;
    const cambio: Cambio | null =
      anterior !== null && hayCambioEntre(anterior, nueva)
        ? { respuesta, requiereReencolar: requiereReencolarEntre(anterior, nueva) }
        : null;
    this.base = nueva;
    if (cambio !== null) this.cambios.notify(cambio);
  }
}

/** Failures that are not backend records still reach the error listeners, as server errors. */
function comoBackendError(error: unknown): BackendError {
  if (esBackendError(error)) return error;
  return {
    tipo: "servidor",
    mensaje: error instanceof Error ? error.message : String(error),
  };
}
