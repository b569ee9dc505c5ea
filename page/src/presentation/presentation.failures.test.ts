import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  state,
  item,
  mountPresentation,
  play,
  type PresentationMount,
} from "./testing/presentation-fixture";

// Single video and audio items that cannot play end as if their time had run out; the player
// hears why, so that an item that never played is not reported as played.

let t: PresentationMount;

beforeEach(() => {
  t = mountPresentation();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const NOT_ALLOWED = new DOMException("The request is not allowed", "NotAllowedError");

function failWithError(media: HTMLMediaElement): void {
  Object.defineProperty(media, "error", { value: { code: 3 }, configurable: true });
  media.dispatchEvent(new Event("error"));
}

/** Expects the item to end exactly `ms` after now, for the reason given. */
async function endsAt(ms: number, reason: string): Promise<void> {
  if (ms > 0) {
    await t.scheduler.advance(ms - 1);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  }
  await t.scheduler.advance(ms > 0 ? 1 : 0);
  expect(t.player.itemTermino.mock.calls).toEqual([[reason]]);
}

describe("a single video or audio item that fails", () => {
  it.each([
    ["stalls after 4 s of play, duracionSeg 30: ends at 30 s", 30, "stall", 26_000],
    [
      "stalls after 4 s of play, no duration: ends when the stall is seen",
      undefined,
      "stall",
      15_000,
    ],
    ["fails after 4 s of play, no duration: ends at 5 s", undefined, "error", 1_000],
    ["fails after 4 s of play, duracionSeg 9: ends at 9 s", 9, "error", 5_000],
  ] as const)(
    "that had played is reported: one that %s",
    async (_, duracionSeg, failure, restMs) => {
      t.presentation.listener(
        state({ cola: [item("video", "v", duracionSeg === undefined ? {} : { duracionSeg })] }),
      );
      await play(t.scheduler, t.video, 4_000);
      if (failure === "error") failWithError(t.video);
      await endsAt(restMs, "played");
    },
  );

  it("is not ended by a play() that a pause or a new source interrupted", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(
      new DOMException("The play() request was interrupted", "AbortError"),
    );
    t.presentation.listener(state({ cola: [item("audio", "s")] }));
    await play(t.scheduler, t.audio, 60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    expect(t.debugLines()).toHaveLength(1);
  });

  it("counts a refusal against the item that asked, not against the one shown since", async () => {
    let reject: (error: unknown) => void = () => undefined;
    vi.spyOn(HTMLMediaElement.prototype, "play")
      .mockImplementationOnce(() => new Promise((_, r) => (reject = r)))
      .mockResolvedValue(undefined);
    t.presentation.listener(state({ cola: [item("video", "a")] }));
    t.presentation.listener(state({ cola: [item("video", "b")] }));
    reject(NOT_ALLOWED);
    await play(t.scheduler, t.video, 60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    expect(t.debugLines()).toEqual([["[debug] video.play() ERROR", NOT_ALLOWED]]);
  });

  it("ignores an error event when the element holds no error (one left from an old source)", async () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    t.video.dispatchEvent(new Event("error"));
    await play(t.scheduler, t.video, 60_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
  });
});

describe("failures and the display policy's pause", () => {
  it("a stall does not count the time paused: it is seen 15 s after the resume", async () => {
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    await t.scheduler.advance(10_000);
    t.presentation.pausarReproduccion();
    await t.scheduler.advance(3_600_000);
    expect(t.player.itemTermino).not.toHaveBeenCalled();
    t.presentation.reanudarReproduccion();
    await endsAt(15_000, "failed");
  });

  it.each([
    ["2 s", 2_000, 1_000],
    ["20 s", 20_000, 0],
  ])(
    "a refused item paused at second 2 and resumed %s later ends %s ms after the resume",
    async (_, pauseMs, restMs) => {
      vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NOT_ALLOWED);
      t.presentation.listener(state({ cola: [item("audio", "s")] }));
      await t.scheduler.advance(2_000);
      t.presentation.pausarReproduccion();
      await t.scheduler.advance(pauseMs);
      expect(t.player.itemTermino).not.toHaveBeenCalled();
      t.presentation.reanudarReproduccion();
      await endsAt(restMs, "failed");
    },
  );

  it("an item rendered while paused and refused at the resume ends 5 s after the resume", async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NOT_ALLOWED);
    t.presentation.pausarReproduccion();
    t.presentation.listener(state({ cola: [item("video", "v")] }));
    await t.scheduler.advance(60_000);
    expect(play).not.toHaveBeenCalled();
    t.presentation.reanudarReproduccion();
    await endsAt(5_000, "failed");
    expect(t.debugLines()).toEqual([["[debug] video.play() tras reanudar ERROR", NOT_ALLOWED]]);
  });
});
