import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { startPage } from "./startup";
import type { HostIpc } from "./host-ipc";
import { NativePlatform } from "./native-platform";
import type { PlayerState } from "./player/player-machine";
import type { BackendFetch } from "./session/backend-fetch";
import { loadPageDocument } from "./testing/page-document";
import { FakeScheduler, flushMicrotasks } from "./testing/fake-scheduler";
import { hostMedia, mediaAddress } from "./testing/host-media";

// The whole page with its player, presentation and media element listeners, over a backend and
// a host of fakes: what an unattended screen does with video and audio items that cannot play.

const NOT_ALLOWED = new DOMException("The request is not allowed", "NotAllowedError");

const media = (id: string, tipo: string, duracionSeg?: number) => ({
  mulUuid: id,
  nombre: id,
  tipo,
  path: "medios",
  key: id,
  ...(duracionSeg === undefined ? {} : { duracionSeg }),
});

/** A backend that accepts the stored token and assigns `items`; it records every request. */
function backendWith(items: unknown[]) {
  const requests: string[] = [];
  const backendFetch: BackendFetch = async (path, init) => {
    requests.push(`${init.method} ${path}`);
    const data = path === "/devices/me/content" ? { version: 1, items } : {};
    return {
      status: 200,
      json: async () => ({ data: path === "/devices/me/commands" ? [] : data }),
    };
  };
  return { backendFetch, requests };
}

function hostWithToken(): NativePlatform {
  const ipc: HostIpc = {
    invoke: async (command, args = {}) => {
      const { key } = args as { key?: string };
      if (command === "leer_secreto" && key === "sesion-dsp-token") return btoa("bueno");
      return command === "es_modern_standby_only" ? false : null;
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  };
  return new NativePlatform(ipc);
}

async function mount(items: unknown[]) {
  loadPageDocument();
  const scheduler = new FakeScheduler();
  const backend = backendWith(items);
  const page = startPage({
    document,
    window,
    backendFetch: backend.backendFetch,
    platform: hostWithToken(),
    // Nothing is stored at first; every download is stored, so each item plays from the host.
    storedMedia: hostMedia(new Map()).storedMedia,
    descargarArchivo: async () => "stored",
    createScheduler: () => scheduler,
    clock: scheduler.clock,
    parts: {
      openRealtime: () => ({ emitirPlayback: () => undefined, close: () => undefined }),
    },
  });
  const inicio = scheduler.clock();
  /** "<ms since start> <id>" of every entry that started playing. */
  const shown: string[] = [];
  await vi.waitFor(() => expect(page.session.currentPlayer).not.toBeNull());
  const onChange = (state: PlayerState) => {
    if (state.fase === "reproduciendo") {
      shown.push(`${scheduler.clock() - inicio} ${state.cola[state.indice]?.id}`);
    }
  };
  page.session.currentPlayer!.onStateChanged(onChange);
  await scheduler.advance(0);
  // The first entry may have started before the subscription.
  if (shown.length === 0) onChange(page.session.currentPlayer!.getState());
  return {
    scheduler,
    shown,
    /** Proof-of-play reports sent so far. */
    reports: () => backend.requests.filter((p) => p === "POST /devices/me/reproducciones"),
    /** Moves the fake clock to `ms` after the start. */
    until: (ms: number) => scheduler.advance(inicio + ms - scheduler.clock()),
  };
}

const element = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

function failWithError(media: HTMLMediaElement): { code: number } {
  const error = { code: 4 };
  Object.defineProperty(media, "error", { value: error, configurable: true });
  media.dispatchEvent(new Event("error"));
  return error;
}

let consoleError: ReturnType<typeof vi.spyOn>;
let consoleLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  consoleLog = vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a video or audio item that cannot play", () => {
  test.each([
    {
      testCase: "a refused video ends 5 s after it started",
      item: media("a", "video"),
      rejection: true,
      endMs: 5_000,
      line: () => ["error", "[debug] video.play() ERROR", NOT_ALLOWED],
    },
    {
      testCase: "a refused audio with duracionSeg 8 ends after 8 s",
      item: media("a", "audio", 8),
      rejection: true,
      endMs: 8_000,
      line: () => ["error", "[debug] audio.play() ERROR", NOT_ALLOWED],
    },
    {
      testCase: "an audio whose element fails at 2 s ends 5 s after it started",
      item: media("a", "audio"),
      errorAtMs: 2_000,
      endMs: 5_000,
      line: (error: unknown) => [
        "log",
        "[debug] <audio> ERROR",
        error,
        mediaAddress("a", "audio/mpeg"),
      ],
    },
    {
      testCase: "a video whose element fails at 7 s ends at once",
      item: media("a", "video"),
      errorAtMs: 7_000,
      endMs: 7_000,
      line: (error: unknown) => [
        "log",
        "[debug] <video> ERROR",
        error,
        mediaAddress("a", "video/mp4"),
      ],
    },
    {
      testCase: "a video that never makes progress ends when it has stalled for 15 s",
      item: media("a", "video"),
      endMs: 15_000,
    },
  ])("$testCase, without proof of play", async ({ item, rejection, errorAtMs, endMs, line }) => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play");
    if (rejection === true) play.mockRejectedValue(NOT_ALLOWED);
    else play.mockResolvedValue(undefined);
    const t = await mount([item, media("b", "imagen", 3)]);
    expect(t.shown).toEqual(["0 a"]);

    let error: unknown;
    if (errorAtMs !== undefined) {
      await t.until(errorAtMs);
      error = failWithError(element(item.tipo));
    }
    await t.until(endMs - 1);
    expect(t.shown).toEqual(["0 a"]);
    await t.until(endMs);
    expect(t.shown).toEqual(["0 a", `${endMs} b`]);
    expect(t.reports()).toEqual([]);
    const lines = [
      ...consoleError.mock.calls.map((args) => ["error", ...args]),
      ...consoleLog.mock.calls.map((args) => ["log", ...args]),
    ].filter(([, text]) => typeof text === "string" && /^\[debug\] (<|\w+\.play)/.test(text));
    expect(lines).toEqual(line === undefined ? [] : [line(error)]);
  });

  test("a queue whose every item fails keeps its pace and reports nothing", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(NOT_ALLOWED);
    const t = await mount([media("a", "video"), media("b", "audio"), media("c", "video", 7)]);
    await t.until(34_000);
    expect(t.shown).toEqual([
      "0 a",
      "5000 b",
      "10000 c",
      "17000 a",
      "22000 b",
      "27000 c",
      "34000 a",
    ]);
    expect(t.reports()).toEqual([]);
  });

  test("a video that plays to its end is reported as before", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const t = await mount([media("a", "video"), media("b", "imagen", 3)]);
    const video = element<HTMLVideoElement>("video");
    for (let s = 1; s <= 4; s += 1) {
      await t.until(s * 1_000);
      video.currentTime = s;
      video.dispatchEvent(new Event("timeupdate"));
    }
    video.dispatchEvent(new Event("ended"));
    await t.until(4_000);
    expect(t.shown).toEqual(["0 a", "4000 b"]);
    expect(t.reports()).toHaveLength(1);
  });

  test("each clip after the first plays in the element that loaded it ahead, and its end moves on", async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const t = await mount([media("a", "video"), media("b", "video")]);
    const first = element<HTMLVideoElement>("video");
    await t.until(1_000);
    const second = element<HTMLVideoElement>("video-siguiente");
    expect(second.getAttribute("src")).toBe(mediaAddress("b", "video/mp4"));

    first.dispatchEvent(new Event("ended"));
    await t.until(1_000);
    expect(element("video")).toBe(second);
    expect(play.mock.contexts.at(-1)).toBe(second);
    await t.until(2_000);
    second.dispatchEvent(new Event("ended"));
    await t.until(2_000);
    expect(t.shown).toEqual(["0 a", "1000 b", "2000 a"]);
    expect(t.reports()).toHaveLength(2);
  });
});
