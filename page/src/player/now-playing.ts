import { relojDelSistema, type Reloj } from "../common/scheduler";
import { esEntradaPagina, type QueueItem } from "./content-model";
import type { PlayerState } from "./player-machine";

/** The media entry being shown, as the backend knows it. */
export interface NowPlayingItem {
  mulUuid: string;
  nombre: string;
  tipo: string;
  bucket: string;
  path: string;
  key: string;
  /** Absent when the entry has none. */
  duracionSeg?: number;
}

/** The data of the realtime "playback" event. */
export interface NowPlayingPayload {
  /** Position of the entry in the queue, from 1. */
  orden: number;
  total: number;
  /** Milliseconds since the entry started playing. */
  posicionMs: number;
  /** Null for a scene page. */
  item: NowPlayingItem | null;
}

/** The part of a player state the tracker reads; an empty record stands for "no player". */
export type EstadoObservado = Partial<
  Pick<PlayerState, "fase" | "cola" | "indice" | "inicioReproduccion">
>;

/**
 * Turns published player states into now-playing payloads, one each time a different entry
 * starts playing. Holds only the id of the entry it last reported.
 */
export class NowPlayingTracker {
  private ultimoId: string | null = null;

  constructor(private readonly reloj: Reloj = relojDelSistema) {}

  /** The payload when the state shows another entry playing than the last one reported. */
  procesarCambioDeEstado(estado: EstadoObservado): NowPlayingPayload | null {
    const entrada = entradaActual(estado);
    if (entrada === null || entrada.id === this.ultimoId) return null;
    return this.reportar(estado, entrada);
  }

  /** The payload of the entry playing now, reported before or not. */
  payloadActual(estado: EstadoObservado): NowPlayingPayload | null {
    const entrada = entradaActual(estado);
    return entrada === null ? null : this.reportar(estado, entrada);
  }

  reiniciar(): void {
    this.ultimoId = null;
  }

  private reportar(estado: EstadoObservado, entrada: QueueItem): NowPlayingPayload {
    this.ultimoId = entrada.id;
    const inicio = estado.inicioReproduccion ?? null;
    const inicioMs = inicio === null ? Number.NaN : Date.parse(inicio);
    return {
      orden: (estado.indice ?? 0) + 1,
      total: estado.cola?.length ?? 0,
      posicionMs: Number.isNaN(inicioMs) ? 0 : Math.max(0, Math.round(this.reloj() - inicioMs)),
      item: itemDe(entrada),
    };
  }
}

function entradaActual(estado: EstadoObservado): QueueItem | null {
  if (estado.fase !== "reproduciendo") return null;
  return estado.cola?.[estado.indice ?? 0] ?? null;
}

function itemDe(entrada: QueueItem): NowPlayingItem | null {
  if (esEntradaPagina(entrada)) return null;
  const { id, nombre, tipo, bucket, path, key, duracionSeg } = entrada;
  const item: NowPlayingItem = { mulUuid: id, nombre, tipo, bucket, path, key };
  if (duracionSeg !== undefined) item.duracionSeg = duracionSeg;
  return item;
}
