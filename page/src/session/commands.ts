import type { Cancelar, Scheduler } from "../common/scheduler";
import type { BackendClient } from "./backend-client";
import { textoDeError } from "./device-session";

const INTERVALO_SONDEO_MS = 60000;

/** A command record as the backend sends it; nothing in it has been checked. */
export interface RegistroDeComando {
  cmdUuid?: unknown;
  cmdTipo?: unknown;
  cmdPayload?: unknown;
}

/** What a command asks for, and the success flag to acknowledge it with. */
export type AccionDeComando =
  | { accion: "forzar_chequeo"; exito: true }
  | { accion: "reiniciar" }
  | { accion: "mostrar_mensaje"; exito: true; texto: string }
  | { accion: "ninguna"; exito: boolean; error?: string };

/** Handles one command end to end; never rejects. */
export type ProcesarComando = (comando: unknown, token: string) => Promise<void>;

/** The message text: the first of `texto`, `mensaje`, `msg` that is neither null nor absent. */
function textoDelMensaje(payload: unknown): unknown {
  if (typeof payload !== "object" || payload === null) return undefined;
  const { texto, mensaje, msg } = payload as Record<string, unknown>;
  return texto ?? mensaje ?? msg;
}

export function interpretarComando(comando: RegistroDeComando): AccionDeComando {
  const tipo = comando.cmdTipo;
  switch (tipo) {
    case "recargar":
    case "sync":
      return { accion: "forzar_chequeo", exito: true };
    case "reiniciar":
      return { accion: "reiniciar" };
    case "mensaje": {
      // Chosen first, tested afterwards: an empty `texto` hides a `mensaje` behind it.
      const texto = textoDelMensaje(comando.cmdPayload);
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
export interface EfectosDeComandos {
  /** Starts a check on the current content watcher, if there is one; does not wait for it. */
  forzarChequeo(): void;
  /** Shows the text in the player's message area. */
  mostrarMensaje(texto: string): void;
  recargarPagina(): void;
}

export interface OpcionesProcesador extends EfectosDeComandos {
  cliente: Pick<BackendClient, "acknowledgeCommand">;
  consola?: Pick<Console, "warn">;
}

/**
 * Carries out and acknowledges remote commands, whichever path delivered them. One instance
 * lives as long as the page: its set of ids in flight keeps a command delivered by both the
 * poll and the realtime channel from being handled twice at the same time.
 */
export class ProcesadorDeComandos {
  private readonly enCurso = new Set<string>();
  private readonly consola: Pick<Console, "warn">;

  constructor(private readonly opciones: OpcionesProcesador) {
    this.consola = opciones.consola ?? console;
  }

  /** Bound, so the poll and the realtime channel can take it as a plain function. */
  readonly procesarComando: ProcesarComando = async (comando, token) => {
    const cmdUuid = idDeComando(comando);
    if (cmdUuid === null) {
      // Without an id there is nothing to acknowledge and nothing to drop duplicates by.
      this.consola.warn("Comando descartado, sin cmdUuid:", comando);
      return;
    }
    if (this.enCurso.has(cmdUuid)) return;
    this.enCurso.add(cmdUuid);
    try {
      await this.manejar(comando as RegistroDeComando, cmdUuid, token);
    } finally {
      this.enCurso.delete(cmdUuid);
    }
  };

  private async manejar(comando: RegistroDeComando, cmdUuid: string, token: string) {
    const { cliente } = this.opciones;
    let resultado: { exito: boolean; error?: string };
    try {
      const accion = interpretarComando(comando);
      switch (accion.accion) {
        case "forzar_chequeo":
          this.opciones.forzarChequeo();
          break;
        case "mostrar_mensaje":
          this.opciones.mostrarMensaje(accion.texto);
          break;
        case "reiniciar":
          // Reload only once the backend knows, or the restart would come back after it.
          try {
            await cliente.acknowledgeCommand(token, cmdUuid, true);
          } catch (error) {
            this.consola.warn("Falló acknowledgeCommand de reiniciar, no se recarga:", error);
            return;
          }
          this.opciones.recargarPagina();
          return;
        case "ninguna":
          break;
      }
      resultado = accion;
    } catch (error) {
      resultado = { exito: false, error: textoDeError(error) };
    }
    try {
      await cliente.acknowledgeCommand(token, cmdUuid, resultado.exito, resultado.error);
    } catch (error) {
      this.consola.warn("Falló acknowledgeCommand:", error);
    }
  }
}

function idDeComando(comando: unknown): string | null {
  if (typeof comando !== "object" || comando === null) return null;
  const { cmdUuid } = comando as RegistroDeComando;
  return typeof cmdUuid === "string" && cmdUuid !== "" ? cmdUuid : null;
}

export interface OpcionesSondeo {
  cliente: Pick<BackendClient, "fetchPendingCommands">;
  procesarComando: ProcesarComando;
  scheduler: Scheduler;
  consola?: Pick<Console, "warn">;
}

/**
 * Polls the pending commands at once and then every 60 s, handling those of one answer one
 * after another. Polls may overlap; the in-flight set keeps them apart. The returned function
 * cancels the timer; a poll already running goes on to its end.
 */
export function iniciarSondeoComandos(opciones: OpcionesSondeo, token: string): Cancelar {
  const consola = opciones.consola ?? console;
  const sondear = async () => {
    let comandos: readonly unknown[];
    try {
      comandos = await opciones.cliente.fetchPendingCommands(token);
    } catch (error) {
      // A refused token is only logged here; other paths unpair the device.
      consola.warn("Falló fetchPendingCommands:", error);
      return;
    }
    for (const comando of comandos) await opciones.procesarComando(comando, token);
  };
  const lanzar = () => {
    sondear().catch((error: unknown) => consola.warn("Falló sondeo de comandos:", error));
  };
  const cancelar = opciones.scheduler.cada(INTERVALO_SONDEO_MS, lanzar);
  lanzar();
  return cancelar;
}

/** The session's plug-in: one poll per session token, each on a fresh scheduler. */
export function crearIniciadorDeSondeo(
  cliente: Pick<BackendClient, "fetchPendingCommands">,
  procesarComando: ProcesarComando,
  crearScheduler: () => Scheduler,
  consola?: Pick<Console, "warn">,
): (token: string) => Cancelar {
  return (token) =>
    iniciarSondeoComandos(
      { cliente, procesarComando, scheduler: crearScheduler(), consola },
      token,
    );
}
