import type { DownloadProgress } from "./download";
import type { DownloadResult, DownloadTarget, FileDownloader } from "./media-download";

interface Participant {
  readonly onProgress: DownloadProgress | undefined;
}

interface Flight {
  readonly done: Promise<DownloadResult>;
  readonly control: AbortController;
  readonly participants: Set<Participant>;
  lastReport: Parameters<DownloadProgress> | null;
}

/**
 * One download per media id at a time, shared by everyone who needs the file: the partial of an
 * id has one writer. A caller's abort only takes that caller out; the download stops when
 * nobody needs it any more, and a later request waits for that stop before it resumes.
 */
export class SharedDownloads {
  private readonly flights = new Map<string, Flight>();

  constructor(private readonly download: FileDownloader) {}

  /**
   * The file of `target.id` in the store; joins the download of the id under way, if any. A
   * caller with a signal leaves with the engine's abort failure when it fires.
   */
  async fetch(
    target: DownloadTarget,
    signal?: AbortSignal,
    onProgress?: DownloadProgress,
  ): Promise<DownloadResult> {
    if (signal?.aborted) throw abortFailure();
    let flight = this.flights.get(target.id);
    while (flight?.control.signal.aborted) {
      // Nobody needs it any more and it is stopping: its writes must end before ours start.
      await settledUnlessLeft(flight.done, signal);
      if (signal?.aborted) throw abortFailure();
      flight = this.flights.get(target.id);
    }
    flight ??= this.start(target);
    return this.join(flight, signal, onProgress);
  }

  private start(target: DownloadTarget): Flight {
    const control = new AbortController();
    const participants = new Set<Participant>();
    const flight: Flight = {
      control,
      participants,
      lastReport: null,
      done: this.download(target, control.signal, (...report) => {
        flight.lastReport = report;
        for (const participant of participants) participant.onProgress?.(...report);
      }).finally(() => {
        if (this.flights.get(target.id) === flight) this.flights.delete(target.id);
      }),
    };
    this.flights.set(target.id, flight);
    return flight;
  }

  private join(
    flight: Flight,
    signal: AbortSignal | undefined,
    onProgress: DownloadProgress | undefined,
  ): Promise<DownloadResult> {
    const participant: Participant = { onProgress };
    flight.participants.add(participant);
    if (flight.lastReport !== null) onProgress?.(...flight.lastReport);
    const leave = (): void => {
      flight.participants.delete(participant);
      if (flight.participants.size === 0) flight.control.abort();
    };
    if (!signal) return flight.done.finally(() => flight.participants.delete(participant));

    return new Promise<DownloadResult>((resolve, reject) => {
      const onAbort = (): void => {
        leave();
        reject(abortFailure());
      };
      signal.addEventListener("abort", onAbort, { once: true });
      flight.done
        .finally(() => {
          signal.removeEventListener("abort", onAbort);
          flight.participants.delete(participant);
        })
        .then(resolve, reject);
    });
  }
}

/** Waits for `done` to settle; fails at once with the abort failure when `signal` fires first. */
function settledUnlessLeft(done: Promise<unknown>, signal: AbortSignal | undefined): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const onAbort = (): void => reject(abortFailure());
    signal?.addEventListener("abort", onAbort, { once: true });
    void done
      .catch(() => undefined)
      .then(() => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      });
  });
}

function abortFailure(): DOMException {
  return new DOMException("This operation was aborted", "AbortError");
}
