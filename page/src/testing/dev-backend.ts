// Typed access to the local dev backend (plain ESM without declarations) for node-side tests.

export interface DevDevice {
  dspUuid: string;
  dspToken: string;
  /** The last "playback" payload received, or null. */
  reproduciendo: unknown;
}

export interface DevCommand {
  cmdUuid: string;
  cmdTipo: string;
  cmdPayload?: unknown;
}

export interface LogFilter {
  since?: number;
  server?: "api" | "media" | "realtime";
  method?: string;
  path?: string;
  pathPrefix?: string;
  event?: string;
}

export interface LogEntry {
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
  createDevice(fields?: { nombre?: string; dspToken?: string }): DevDevice;
  device(dspUuid: string): DevDevice;
  pushSync(dspUuid: string): void;
  queueCommand(dspUuid: string, cmdTipo: string, cmdPayload?: unknown): DevCommand;
  revoke(dspUuid: string): void;
  socketCount(dspUuid: string): number;
  log(filter?: LogFilter): LogEntry[];
  waitForLog(filter: LogFilter, options?: { timeoutMs?: number }): Promise<LogEntry>;
  stop(): Promise<void>;
}

interface DevBackendModule {
  startDevBackend(options: {
    port: number;
    mediaPort: number;
    demoMedia: boolean;
  }): Promise<DevBackend>;
}

// A specifier in a variable keeps the type checker away from the untyped module.
const MODULE = "../../../dev-backend/index.mjs";

/** Starts the dev backend on loopback, on a free port unless one is given, without demo media. */
export async function startTestDevBackend(port = 0): Promise<DevBackend> {
  const { startDevBackend } = (await import(/* @vite-ignore */ MODULE)) as DevBackendModule;
  return startDevBackend({ port, mediaPort: 0, demoMedia: false });
}
