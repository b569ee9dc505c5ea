import type { Cancel, Clock, Scheduler } from "../common/scheduler";

/** A single video or audio that makes no progress for this long has stalled. */
export const NO_PROGRESS_MS = 15_000;

export interface WatchdogOptions {
  media: HTMLMediaElement;
  scheduler: Scheduler;
  clock: Clock;
  /** Paused by the display policy: the watch starts at the resume. */
  paused: boolean;
  /** Called once, at the first failure; `played`: the media had made progress before it. */
  onFail: (played: boolean) => void;
}

/**
 * Watches the single video or audio item on screen for what would otherwise keep an unattended
 * screen on it for good: an error of the element, a refused play(), or no progress for
 * `NO_PROGRESS_MS` while it should be playing. A pause by the display policy is not a stall.
 */
export class MediaWatchdog {
  private readonly media: HTMLMediaElement;
  private readonly scheduler: Scheduler;
  private readonly clock: Clock;
  private readonly onFail: (played: boolean) => void;
  private readonly listeners = new AbortController();
  private cancelStall: Cancel | null = null;
  private active = true;
  private paused: boolean;
  private lastTime: number;
  private played = false;
  private inicio: number | null = null;

  constructor(options: WatchdogOptions) {
    this.media = options.media;
    this.scheduler = options.scheduler;
    this.clock = options.clock;
    this.onFail = options.onFail;
    this.paused = options.paused;
    this.lastTime = this.media.currentTime;
    const { signal } = this.listeners;
    this.media.addEventListener("timeupdate", () => this.onTimeUpdate(), { signal });
    // A new source resets the error: an event left over from the previous one finds none.
    const onError = () => {
      if (this.media.error !== null) this.fail();
    };
    this.media.addEventListener("error", onError, { signal });
    // An item that reached its end is no longer ours to watch.
    this.media.addEventListener("ended", () => this.stop(), { signal });
    if (!this.paused) this.start();
  }

  /** When the media was first meant to play; null while that waits for a resume. */
  get startMs(): number | null {
    return this.inicio;
  }

  /** A play() that was refused; one interrupted by a pause or a new source is not a failure. */
  rejection(error: unknown): void {
    if (!isInterruption(error)) this.fail();
  }

  pause(): void {
    this.paused = true;
    this.cancelTimer();
  }

  /** The time spent paused does not count towards a stall. */
  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    if (this.active) this.start();
  }

  stop(): void {
    this.active = false;
    this.listeners.abort();
    this.cancelTimer();
  }

  private start(): void {
    this.inicio ??= this.clock();
    this.armStall();
  }

  private onTimeUpdate(): void {
    const time = this.media.currentTime;
    if (time === this.lastTime) return;
    this.lastTime = time;
    this.played = true;
    if (!this.paused) this.armStall();
  }

  private armStall(): void {
    this.cancelTimer();
    const cancel = this.scheduler.despues(NO_PROGRESS_MS, () => {
      if (this.cancelStall === cancel) this.cancelStall = null;
      this.fail();
    });
    this.cancelStall = cancel;
  }

  private cancelTimer(): void {
    this.cancelStall?.();
    this.cancelStall = null;
  }

  private fail(): void {
    if (!this.active) return;
    this.stop();
    this.onFail(this.played);
  }
}

function isInterruption(error: unknown): boolean {
  return (
    typeof error === "object" &&
    error !== null &&
    (error as { name?: unknown }).name === "AbortError"
  );
}
