import type { Cancel } from "../common/scheduler";
import type { QueueItem } from "../player/content-model";
import type { PlayerState } from "../player/player-machine";

// The parts of a device session beyond its core (token, watcher, player). Each one is optional:
// the session runs without it, and plugs it in at its fixed place when present.

/** The running heartbeat of one session. */
export interface Heartbeat {
  stop(): void;
  /** Sends one at once (the page became visible). */
  sendNow(): void;
}

/** The realtime channel of one session. */
export interface RealtimeLink {
  emitirPlayback(payload: unknown): void;
  close(): void;
}

/** Turns player states into the now-playing payloads the realtime channel sends. */
export interface NowPlayingFollower {
  /** The payload to send for this state, or null when there is nothing new. */
  procesarCambioDeEstado(state: PlayerState): unknown;
  reiniciar(): void;
}

/** Proof of play waiting for the backend, kept per device. */
export interface PendingPlayback {
  /** Session start: reads back what this device left pending and sends it. */
  open(token: string): void;
  /** Unlinking: drops it; resolves once the store no longer holds it, never fails. */
  discard(): Promise<void>;
}

export interface SessionParts {
  iniciarHeartbeat?: (token: string) => Heartbeat;
  startCommandPoll?: (token: string) => Cancel;
  openRealtime?: (token: string) => RealtimeLink;
  nowPlayingFollower?: NowPlayingFollower;
  pendingPlayback?: PendingPlayback;
  /** Shows each player state on screen. */
  present?: (state: PlayerState) => void;
  /** Makes the entry that plays next ready ahead of its turn; null lets go of it. */
  prepareNext?: (entry: QueueItem | null) => void;
  /** Stops what the presentation still plays once the session is gone. */
  stopPresentation?: () => void;
}
