import { buildConfig } from "../common/build-config";
import { TimerScheduler, type Scheduler } from "../common/scheduler";

/** Header name and value pairs, in the order they are to be sent. */
export type HttpHeaders = readonly (readonly [string, string])[];

export interface BackendRequest {
  readonly method: string;
  readonly headers: HttpHeaders;
  readonly body?: string;
}

export interface BackendResponse {
  readonly status: number;
  /**
   * Reads the whole body as JSON. Rejects with a `BodyReadFailure` when the body could not be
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
export interface BodyReadFailure {
  readonly bodyReadFailure: true;
  readonly causa: unknown;
}

export function isBodyReadFailure(value: unknown): value is BodyReadFailure {
  return (
    typeof value === "object" &&
    value !== null &&
    (value as { bodyReadFailure?: unknown }).bodyReadFailure === true
  );
}

export const BACKEND_TIMEOUT_MS = 30_000;

export interface BackendFetchOptions {
  /** Scheme, host and port of the backend; the build's origin when absent. */
  readonly origen?: string;
  /** Time allowed for a whole request, from sending it to the end of the answer's body. */
  readonly limitMs?: number;
  readonly scheduler?: Scheduler;
}

export function createBackendFetch(options: BackendFetchOptions = {}): BackendFetch {
  const origen = options.origen ?? buildConfig.backendOrigin;
  const limitMs = options.limitMs ?? BACKEND_TIMEOUT_MS;
  const scheduler = options.scheduler ?? new TimerScheduler();

  return async (path, init) => {
    // A backend that stops answering must not hold its caller forever.
    const controller = new AbortController();
    const cancelTimeout = scheduler.despues(limitMs, () =>
      controller.abort(
        new DOMException(`Sin respuesta completa del backend en ${limitMs} ms.`, "TimeoutError"),
      ),
    );

    let response: Response;
    try {
      response = await globalThis.fetch(origen + path, {
        method: init.method,
        headers: init.headers.map(([name, value]): [string, string] => [name, value]),
        ...(init.body === undefined ? {} : { body: init.body }),
        signal: controller.signal,
      });
    } catch (causa) {
      cancelTimeout();
      throw causa;
    }

    return {
      status: response.status,
      json: async () => {
        let text: string;
        try {
          text = await response.text();
        } catch (causa) {
          const failure: BodyReadFailure = { bodyReadFailure: true, causa };
          throw failure;
        } finally {
          cancelTimeout();
        }
        return JSON.parse(text) as unknown;
      },
    };
  };
}

/** The transport, calling `onSuccess` after every 2xx answer: the backend is reachable again. */
export function notifyingSuccess(fetch: BackendFetch, onSuccess: () => void): BackendFetch {
  return async (path, init) => {
    const response = await fetch(path, init);
    if (response.status >= 200 && response.status < 300) onSuccess();
    return response;
  };
}

/** The page's transport to the build's backend. */
export const backendFetch: BackendFetch = createBackendFetch();
