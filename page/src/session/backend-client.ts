import type { BackendError } from "./backend-error";
import { isBodyReadFailure, type BackendFetch, type HttpHeaders } from "./backend-fetch";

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

const NETWORK_MESSAGE = "Error de red al contactar el backend.";
const AUTH_MESSAGE = "Autenticación inválida.";
const SERVER_MESSAGE = "Error de servidor.";
const INVALID_BODY_MESSAGE = "Respuesta del servidor con un cuerpo inválido.";

function networkError(causa: unknown): BackendError {
  return { tipo: "red", mensaje: NETWORK_MESSAGE, causa };
}

function invalidBody(status: number): BackendError {
  return { tipo: "servidor", mensaje: INVALID_BODY_MESSAGE, status };
}

function unwrap(body: unknown): unknown {
  if (typeof body === "object" && body !== null && Object.hasOwn(body, "data")) {
    const data = (body as { data?: unknown }).data;
    if (data !== null && data !== undefined) return data;
  }
  return body;
}

function member(value: unknown, name: string): unknown {
  return typeof value === "object" && value !== null
    ? (value as Record<string, unknown>)[name]
    : undefined;
}

interface Answer {
  status: number;
  /** The body with its `data` envelope removed. */
  value: unknown;
}

/** The page's only client of the backend's REST API. */
export class BackendClient {
  private generacion = 0;
  private accepted: { generacion: number; contenido: unknown } | null = null;

  constructor(private readonly transport: BackendFetch) {}

  async requestPairing(): Promise<PairingCode> {
    const { status, value } = await this.request("POST", "/registro/codigo");
    const codigo = member(value, "cdrCodigo");
    // Without a code there is nothing to show; that answer is unreadable.
    if (typeof codigo !== "string") throw invalidBody(status);
    const expiresAt = member(value, "cdrExpiraEn");
    return {
      codigo,
      expiraEn:
        typeof expiresAt === "string" || typeof expiresAt === "number"
          ? new Date(expiresAt)
          : new Date(NaN),
    };
  }

  async pollPairingStatus(codigo: string): Promise<PairingStatus | null> {
    const { value } = await this.request(
      "GET",
      "/registro/estado?codigo=" + encodeURIComponent(codigo),
    );
    const dspToken = member(value, "dspToken");
    return member(value, "vinculado") === true && typeof dspToken === "string" && dspToken !== ""
      ? { dspToken }
      : null;
  }

  /** Never hands out an answer older than one already handed out. */
  async fetchAssignedContent(token: string): Promise<unknown> {
    const generacion = ++this.generacion;
    const { value } = await this.request("GET", "/devices/me/content", token);
    if (this.accepted === null || generacion > this.accepted.generacion) {
      this.accepted = { generacion, contenido: value };
      return value;
    }
    return this.accepted.contenido;
  }

  /** Resolves to the answer's status: a 4xx that is not a refused token still answers. */
  async reportPlayback(token: string, eventos: readonly PlaybackEvent[]): Promise<number> {
    // Rebuilt so the members go out in their fixed order, and nothing else.
    const body = {
      eventos: eventos.map(({ mulUuid, inicio, fin, duracionSeg }) => ({
        mulUuid,
        inicio,
        fin,
        duracionSeg,
      })),
    };
    const { status } = await this.request("POST", "/devices/me/reproducciones", token, body);
    return status;
  }

  /** `version` goes out as the content answer gave it; an absent one as null, to keep the member. */
  async reportSync(token: string, version: unknown, sincronizado: boolean): Promise<unknown> {
    const body = { version: version === undefined ? null : version, sincronizado };
    const { value } = await this.request("POST", "/devices/me/sync", token, body);
    return value;
  }

  /** The pending command records, unchecked; a null answer holds none. */
  async fetchPendingCommands(token: string): Promise<unknown[]> {
    const { status, value } = await this.request("GET", "/devices/me/commands", token);
    if (value === null) return [];
    if (!Array.isArray(value)) throw invalidBody(status);
    return value as unknown[];
  }

  async acknowledgeCommand(
    token: string,
    cmdUuid: string,
    exito: boolean,
    error?: string,
  ): Promise<void> {
    const body = error === undefined ? { exito } : { exito, error };
    await this.request(
      "POST",
      "/devices/me/commands/" + encodeURIComponent(cmdUuid) + "/ack",
      token,
      body,
    );
  }

  async sendHeartbeat(token: string): Promise<void> {
    await this.request("POST", "/devices/me/heartbeat", token, {});
  }

  private async request(
    method: string,
    path: string,
    token?: string,
    body?: object,
  ): Promise<Answer> {
    const headers: [string, string][] = [];
    if (body !== undefined) headers.push(["Content-Type", "application/json"]);
    if (token !== undefined) headers.push(["Authorization", "Bearer " + token]);
    const httpHeaders: HttpHeaders = headers;

    let response;
    try {
      response = await this.transport(
        path,
        body === undefined
          ? { method, headers: httpHeaders }
          : { method, headers: httpHeaders, body: JSON.stringify(body) },
      );
    } catch (causa) {
      throw networkError(causa);
    }

    const { status } = response;
    if (status === 401 || status === 403) {
      const error: BackendError = { tipo: "autenticacion", mensaje: AUTH_MESSAGE };
      throw error;
    }
    if (status >= 500) {
      const error: BackendError = { tipo: "servidor", mensaje: SERVER_MESSAGE, status };
      throw error;
    }

    let parsed: unknown;
    try {
      parsed = await response.json();
    } catch (failure) {
      if (isBodyReadFailure(failure)) throw networkError(failure.causa);
      throw invalidBody(status);
    }
    return { status, value: unwrap(parsed) };
  }
}
