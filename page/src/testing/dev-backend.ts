// Typed access to the local dev backend (plain ESM without declarations) for node-side tests.

export interface DispositivoDev {
  dspUuid: string;
  dspToken: string;
  /** The last "playback" payload received, or null. */
  reproduciendo: unknown;
}

export interface ComandoDev {
  cmdUuid: string;
  cmdTipo: string;
  cmdPayload?: unknown;
}

export interface FiltroDeLog {
  since?: number;
  server?: "api" | "media" | "realtime";
  method?: string;
  path?: string;
  pathPrefix?: string;
  event?: string;
}

export interface EntradaDeLog {
  seq: number;
  server: string;
  method: string;
  path: string;
  query?: Record<string, string>;
  /** Realtime entries only. */
  event?: string;
  direction?: "in" | "out";
  dspUuid?: string | null;
  body: string;
}

export interface DevBackend {
  url: string;
  port: number;
  createDevice(campos?: { nombre?: string; dspToken?: string }): DispositivoDev;
  device(dspUuid: string): DispositivoDev;
  pushSync(dspUuid: string): void;
  queueCommand(dspUuid: string, cmdTipo: string, cmdPayload?: unknown): ComandoDev;
  revoke(dspUuid: string): void;
  socketCount(dspUuid: string): number;
  log(filtro?: FiltroDeLog): EntradaDeLog[];
  waitForLog(filtro: FiltroDeLog, opciones?: { timeoutMs?: number }): Promise<EntradaDeLog>;
  stop(): Promise<void>;
}

interface ModuloDevBackend {
  startDevBackend(opciones: {
    port: number;
    mediaPort: number;
    demoMedia: boolean;
  }): Promise<DevBackend>;
}

// A specifier in a variable keeps the type checker away from the untyped module.
const MODULO = "../../../dev-backend/index.mjs";

/** Starts the dev backend on loopback, on a free port unless one is given, without demo media. */
export async function arrancarDevBackend(port = 0): Promise<DevBackend> {
  const { startDevBackend } = (await import(/* @vite-ignore */ MODULO)) as ModuloDevBackend;
  return startDevBackend({ port, mediaPort: 0, demoMedia: false });
}
