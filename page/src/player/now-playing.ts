import { systemClock, type Clock } from "../common/scheduler";
import { isPageEntry, type QueueItem } from "./content-model";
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
export type ObservedState = Partial<
  Pick<PlayerState, "fase" | "cola" | "indice" | "inicioReproduccion">
>;

/**
 * Turns published player states into now-playing payloads, one each time a different entry
 * starts playing. Holds only the id of the entry it last reported.
 */
export class NowPlayingTracker {
  private lastId: string | null = null;

  constructor(private readonly clock: Clock = systemClock) {}

  /** The payload when the state shows another entry playing than the last one reported. */
  procesarCambioDeEstado(state: ObservedState): NowPlayingPayload | null {
    const entry = currentEntry(state);
    if (entry === null || entry.id === this.lastId) return null;
    return this.report(state, entry);
  }

  /** The payload of the entry playing now, reported before or not. */
  payloadActual(state: ObservedState): NowPlayingPayload | null {
    const entry = currentEntry(state);
    return entry === null ? null : this.report(state, entry);
  }

  reiniciar(): void {
    this.lastId = null;
  }

  private report(state: ObservedState, entry: QueueItem): NowPlayingPayload {
    this.lastId = entry.id;
    const inicio = state.inicioReproduccion ?? null;
    const startMs = inicio === null ? Number.NaN : Date.parse(inicio);
    return {
      orden: (state.indice ?? 0) + 1,
      total: state.cola?.length ?? 0,
      posicionMs: Number.isNaN(startMs) ? 0 : Math.max(0, Math.round(this.clock() - startMs)),
      item: itemOf(entry),
    };
  }
}

function currentEntry(state: ObservedState): QueueItem | null {
  if (state.fase !== "reproduciendo") return null;
  return state.cola?.[state.indice ?? 0] ?? null;
}

function itemOf(entry: QueueItem): NowPlayingItem | null {
  if (isPageEntry(entry)) return null;
  const { id, nombre, tipo, bucket, path, key, duracionSeg } = entry;
  const item: NowPlayingItem = { mulUuid: id, nombre, tipo, bucket, path, key };
  if (duracionSeg !== undefined) item.duracionSeg = duracionSeg;
  return item;
}
