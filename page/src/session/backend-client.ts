import type { BackendError } from "./backend-error";
import { esFalloAlLeerCuerpo, type BackendFetch, type CabecerasHttp } from "./backend-fetch";

/** A pairing code to show, and when the backend stops accepting it. */
export interface PairingCode {
  codigo: string;
  /** An invalid Date (NaN time) when the answer's expiry cannot be read. */
  expiraEn: Date;
}

/** The pairing status once the code is linked; the client gives null before that. */
export interface PairingStatus {
  dspToken: string;
}

/** One proof-of-play record. */
export interface PlaybackEvent {
  mulUuid: string;
  /** ISO 8601 in UTC with milliseconds. */
  inicio: string;
  fin: string;
  duracionSeg: number;
}

const MENSAJE_RED = "Error de red al contactar el backend.";
const MENSAJE_AUTENTICACION = "Autenticación inválida.";
const MENSAJE_SERVIDOR = "Error de servidor.";
const MENSAJE_CUERPO_INVALIDO = "Respuesta del servidor con un cuerpo inválido.";

function errorDeRed(causa: unknown): BackendError {
  return { tipo: "red", mensaje: MENSAJE_RED, causa };
}

function cuerpoInvalido(status: number): BackendError {
  return { tipo: "servidor", mensaje: MENSAJE_CUERPO_INVALIDO, status };
}

function desenvolver(cuerpo: unknown): unknown {
  if (typeof cuerpo === "object" && cuerpo !== null && Object.hasOwn(cuerpo, "data")) {
    const data = (cuerpo as { data?: unknown }).data;
    if (data !== null && data !== undefined) return data;
  }
  return cuerpo;
}

function miembro(valor: unknown, nombre: string): unknown {
  return typeof valor === "object" && valor !== null
    ? (valor as Record<string, unknown>)[nombre]
    : undefined;
}

interface Respuesta {
  status: number;
  /** The body with its `data` envelope removed. */
  valor: unknown;
}

/** The page's only client of the backend's REST API. */
export class BackendClient {
  private generacion = 0;
  private aceptada: { generacion: number; contenido: unknown } | null = null;

  constructor(private readonly transporte: BackendFetch) {}

  async requestPairing(): Promise<PairingCode> {
    const { status, valor } = await this.solicitar("POST", "/registro/codigo");
    const codigo = miembro(valor, "cdrCodigo");
    // Without a code there is nothing to show; that answer is unreadable.
    if (typeof codigo !== "string") throw cuerpoInvalido(status);
    const expira = miembro(valor, "cdrExpiraEn");
    return {
      codigo,
      expiraEn:
        typeof expira === "string" || typeof expira === "number" ? new Date(expira) : new Date(NaN),
    };
  }

  async pollPairingStatus(codigo: string): Promise<PairingStatus | null> {
    const { valor } = await this.solicitar(
      "GET",
      "/registro/estado?codigo=" + encodeURIComponent(codigo),
    );
    const dspToken = miembro(valor, "dspToken");
    return miembro(valor, "vinculado") === true && typeof dspToken === "string" && dspToken !== ""
      ? { dspToken }
      : null;
  }

  /** Never hands out an answer older than one already handed out. */
  async fetchAssignedContent(token: string): Promise<unknown> {
    const generacion = ++this.generacion;
    const { valor } = await this.solicitar("GET", "/devices/me/content", token);
    if (this.aceptada === null || generacion > this.aceptada.generacion) {
      this.aceptada = { generacion, contenido: valor };
      return valor;
    }
    return this.aceptada.contenido;
  }

  async reportPlayback(token: string, eventos: readonly PlaybackEvent[]): Promise<void> {
    // Rebuilt so the members go out in their fixed order, and nothing else.
    const cuerpo = {
      eventos: eventos.map(({ mulUuid, inicio, fin, duracionSeg }) => ({
        mulUuid,
        inicio,
        fin,
        duracionSeg,
      })),
    };
    await this.solicitar("POST", "/devices/me/reproducciones", token, cuerpo);
  }

  /** `version` goes out as the content answer gave it; an absent one as null, to keep the member. */
  async reportSync(token: string, version: unknown, sincronizado: boolean): Promise<unknown> {
    const cuerpo = { version: version === undefined ? null : version, sincronizado };
    const { valor } = await this.solicitar("POST", "/devices/me/sync", token, cuerpo);
    return valor;
  }

  /** The pending command records, unchecked; a null answer holds none. */
  async fetchPendingCommands(token: string): Promise<unknown[]> {
    const { status, valor } = await this.solicitar("GET", "/devices/me/commands", token);
    if (valor === null) return [];
    if (!Array.isArray(valor)) throw cuerpoInvalido(status);
    return valor as unknown[];
  }

  async acknowledgeCommand(
    token: string,
    cmdUuid: string,
    exito: boolean,
    error?: string,
  ): Promise<void> {
    const cuerpo = error === undefined ? { exito } : { exito, error };
    await this.solicitar(
      "POST",
      "/devices/me/commands/" + encodeURIComponent(cmdUuid) + "/ack",
      token,
      cuerpo,
    );
  }

  async sendHeartbeat(token: string): Promise<void> {
    await this.solicitar("POST", "/devices/me/heartbeat", token, {});
  }

  private async solicitar(
    method: string,
    path: string,
    token?: string,
    cuerpo?: object,
  ): Promise<Respuesta> {
    const headers: [string, string][] = [];
    if (cuerpo !== undefined) headers.push(["Content-Type", "application/json"]);
    if (token !== undefined) headers.push(["Authorization", "Bearer " + token]);
    const cabeceras: CabecerasHttp = headers;

    let respuesta;
    try {
      respuesta = await this.transporte(
        path,
        cuerpo === undefined
          ? { method, headers: cabeceras }
          : { method, headers: cabeceras, body: JSON.stringify(cuerpo) },
      );
    } catch (causa) {
      throw errorDeRed(causa);
    }

    const { status } = respuesta;
    if (status === 401 || status === 403) {
      const error: BackendError = { tipo: "autenticacion", mensaje: MENSAJE_AUTENTICACION };
      throw error;
    }
    if (status >= 500) {
      const error: BackendError = { tipo: "servidor", mensaje: MENSAJE_SERVIDOR, status };
      throw error;
    }

    let leido: unknown;
    try {
      leido = await respuesta.json();
    } catch (fallo) {
      if (esFalloAlLeerCuerpo(fallo)) throw errorDeRed(fallo.causa);
      throw cuerpoInvalido(status);
    }
    return { status, valor: desenvolver(leido) };
  }
}
