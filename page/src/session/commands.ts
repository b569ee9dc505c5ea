import type { Cancel, Scheduler } from "../common/scheduler";
import type { BackendClient } from "./backend-client";
import { errorText } from "./device-session";

const POLL_INTERVAL_MS = 60000;

/** A command record as the backend sends it; nothing in it has been checked. */
export interface CommandRecord {
  cmdUuid?: unknown;
  cmdTipo?: unknown;
  cmdPayload?: unknown;
}

/** What a command asks for, and the success flag to acknowledge it with. */
export type CommandAction =
  | { accion: "forzar_chequeo"; exito: true }
  | { accion: "reiniciar" }
  | { accion: "mostrar_mensaje"; exito: true; texto: string }
  | { accion: "ninguna"; exito: boolean; error?: string };

/** Handles one command end to end; never rejects. */
export type CommandHandler = (comando: unknown, token: string) => Promise<void>;

/** The message text: the first of `texto`, `mensaje`, `msg` that is neither null nor absent. */
function messageText(payload: unknown): unknown {
  if (typeof payload !== "object" || payload === null) return undefined;
  const { texto, mensaje, msg } = payload as Record<string, unknown>;
  return texto ?? mensaje ?? msg;
}

export function interpretarComando(comando: CommandRecord): CommandAction {
  const tipo = comando.cmdTipo;
  switch (tipo) {
    case "recargar":
    case "sync":
      return { accion: "forzar_chequeo", exito: true };
    case "reiniciar":
      return { accion: "reiniciar" };
    case "mensaje": {
      // Chosen first, tested afterwards: an empty `texto` hides a `mensaje` behind it.
      const texto = messageText(comando.cmdPayload);
      return typeof texto === "string" && texto !== ""
        ? { accion: "mostrar_mensaje", exito: true, texto }
        : { accion: "ninguna", exito: true };
    }
    default:
      return {
        accion: "ninguna",
        exito: false,
        error: "Tipo de comando desconocido: " + String(tipo),
      };
  }
}

/** What commands do to the page. */
export interface CommandEffects {
  /** Starts a check on the current content watcher, if there is one; does not wait for it. */
  forzarChequeo(): void;
  /** Shows the text in the player's message area. */
  mostrarMensaje(texto: string): void;
  reloadPage(): void;
}

export interface ProcessorOptions extends CommandEffects {
  client: Pick<BackendClient, "acknowledgeCommand">;
  console?: Pick<Console, "warn">;
}

/**
 * Carries out and acknowledges remote commands, whichever path delivered them. One instance
 * lives as long as the page: its set of ids in flight keeps a command delivered by both the
 * poll and the realtime channel from being handled twice at the same time.
 */
export class CommandProcessor {
  private readonly inFlight = new Set<string>();
  private readonly console: Pick<Console, "warn">;

  constructor(private readonly options: ProcessorOptions) {
    this.console = options.console ?? console;
  }

  /** Bound, so the poll and the realtime channel can take it as a plain function. */
  readonly procesarComando: CommandHandler = async (comando, token) => {
    const cmdUuid = commandId(comando);
    if (cmdUuid === null) {
      // Without an id there is nothing to acknowledge and nothing to drop duplicates by.
      this.console.warn("Comando descartado, sin cmdUuid:", comando);
      return;
    }
    if (this.inFlight.has(cmdUuid)) return;
    this.inFlight.add(cmdUuid);
    try {
      await this.handle(comando as CommandRecord, cmdUuid, token);
    } finally {
      this.inFlight.delete(cmdUuid);
    }
  };

  private async handle(comando: CommandRecord, cmdUuid: string, token: string) {
    const { client } = this.options;
    let result: { exito: boolean; error?: string };
    try {
      const accion = interpretarComando(comando);
      switch (accion.accion) {
        case "forzar_chequeo":
          this.options.forzarChequeo();
          break;
        case "mostrar_mensaje":
          this.options.mostrarMensaje(accion.texto);
          break;
        case "reiniciar":
          // Reload only once the backend knows, or the restart would come back after it.
          try {
            await client.acknowledgeCommand(token, cmdUuid, true);
          } catch (error) {
            this.console.warn("Falló acknowledgeCommand de reiniciar, no se recarga:", error);
            return;
          }
          this.options.reloadPage();
          return;
        case "ninguna":
          break;
      }
      result = accion;
    } catch (error) {
      result = { exito: false, error: errorText(error) };
    }
    try {
      await client.acknowledgeCommand(token, cmdUuid, result.exito, result.error);
    } catch (error) {
      this.console.warn("Falló acknowledgeCommand:", error);
    }
  }
}

function commandId(comando: unknown): string | null {
  if (typeof comando !== "object" || comando === null) return null;
  const { cmdUuid } = comando as CommandRecord;
  return typeof cmdUuid === "string" && cmdUuid !== "" ? cmdUuid : null;
}

export interface PollOptions {
  client: Pick<BackendClient, "fetchPendingCommands">;
  procesarComando: CommandHandler;
  scheduler: Scheduler;
  console?: Pick<Console, "warn">;
}

/**
 * Polls the pending commands at once and then every 60 s, handling those of one answer one
 * after another. Polls may overlap; the in-flight set keeps them apart. The returned function
 * cancels the timer; a poll already running goes on to its end.
 */
export function iniciarSondeoComandos(options: PollOptions, token: string): Cancel {
  const logger = options.console ?? console;
  const poll = async () => {
    let commands: readonly unknown[];
    try {
      commands = await options.client.fetchPendingCommands(token);
    } catch (error) {
      // A refused token is only logged here; other paths unpair the device.
      logger.warn("Falló fetchPendingCommands:", error);
      return;
    }
    for (const comando of commands) await options.procesarComando(comando, token);
  };
  const launch = () => {
    poll().catch((error: unknown) => logger.warn("Falló sondeo de comandos:", error));
  };
  const cancel = options.scheduler.cada(POLL_INTERVAL_MS, launch);
  launch();
  return cancel;
}

/** The session's plug-in: one poll per session token, each on a fresh scheduler. */
export function createPollStarter(
  client: Pick<BackendClient, "fetchPendingCommands">,
  procesarComando: CommandHandler,
  createScheduler: () => Scheduler,
  logger?: Pick<Console, "warn">,
): (token: string) => Cancel {
  return (token) =>
    iniciarSondeoComandos(
      { client, procesarComando, scheduler: createScheduler(), console: logger },
      token,
    );
}
