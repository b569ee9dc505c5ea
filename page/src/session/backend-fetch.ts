import { buildConfig } from "../common/build-config";
import { SchedulerDelMotor, type Scheduler } from "../common/scheduler";

/** Header name and value pairs, in the order they are to be sent. */
export type CabecerasHttp = readonly (readonly [string, string])[];

export interface BackendRequest {
  readonly method: string;
  readonly headers: CabecerasHttp;
  readonly body?: string;
}

export interface BackendResponse {
  readonly status: number;
  /**
   * Reads the whole body as JSON. Rejects with a `FalloAlLeerCuerpo` when the body could not be
   * received to its end, with anything else when it arrived but is not JSON.
   */
  json(): Promise<unknown>;
}

/** Performs one request against the backend; `path` is relative to its origin. */
export type BackendFetch = (path: string, init: BackendRequest) => Promise<BackendResponse>;

/**
 * The connection failed while the body was being received (lost connection, time limit): a
 * transport failure, unlike a body that arrived and is not JSON.
 */
export interface FalloAlLeerCuerpo {
  readonly falloAlLeerCuerpo: true;
  readonly causa: unknown;
}

export function esFalloAlLeerCuerpo(valor: unknown): valor is FalloAlLeerCuerpo {
  return (
    typeof valor === "object" &&
    valor !== null &&
    (valor as { falloAlLeerCuerpo?: unknown }).falloAlLeerCuerpo === true
  );
}

export const LIMITE_BACKEND_MS = 30_000;

export interface OpcionesBackendFetch {
  /** Scheme, host and port of the backend; the build's origin when absent. */
  readonly origen?: string;
  /** Time allowed for a whole request, from sending it to the end of the answer's body. */
  readonly limiteMs?: number;
  readonly scheduler?: Scheduler;
}

export function crearBackendFetch(opciones: OpcionesBackendFetch = {}): BackendFetch {
  const origen = opciones.origen ?? buildConfig.backendOrigin;
  const limiteMs = opciones.limiteMs ?? LIMITE_BACKEND_MS;
  const scheduler = opciones.scheduler ?? new SchedulerDelMotor();

  return async (path, init) => {
    // A backend that stops answering must not hold its caller forever.
    const controlador = new AbortController();
    const cancelarLimite = scheduler.despues(limiteMs, () =>
      controlador.abort(
        new DOMException(`Sin respuesta completa del backend en ${limiteMs} ms.`, "TimeoutError"),
      ),
    );

    let respuesta: Response;
    try {
      respuesta = await globalThis.fetch(origen + path, {
        method: init.method,
        headers: init.headers.map(([nombre, valor]): [string, string] => [nombre, valor]),
        ...(init.body === undefined ? {} : { body: init.body }),
        signal: controlador.signal,
      });
    } catch (causa) {
      cancelarLimite();
      throw causa;
    }

    return {
      status: respuesta.status,
      json: async () => {
        let texto: string;
        try {
          texto = await respuesta.text();
        } catch (causa) {
          const fallo: FalloAlLeerCuerpo = { falloAlLeerCuerpo: true, causa };
          throw fallo;
        } finally {
          cancelarLimite();
        }
        return JSON.parse(texto) as unknown;
      },
    };
  };
}

/** The page's transport to the build's backend. */
export const backendFetch: BackendFetch = crearBackendFetch();
