import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { startPage } from "./startup";
import type { HostEvent, HostIpc } from "./host-ipc";
import { NativePlatform } from "./native-platform";
import { queueFingerprint } from "./player/change-detection";
import {
  SCREEN_RECOVERY_KEY,
  parseScreenRecord,
  type ScreenRecord,
} from "./player/screen-recovery";
import type { BackendFetch } from "./session/backend-fetch";
import { loadPageDocument } from "./testing/page-document";
import { FakeScheduler } from "./testing/fake-scheduler";
import { hostMedia } from "./testing/host-media";
import { list } from "./testing/player-machine-fixture";

// The whole page over fakes of the backend and the host, loaded the way the host loads it after
// it ended a hung page, after the engine died, or to bring its memory down.

const PAGE = "quorvia://localhost/index.html";

const playlist = list(["a", "b", "c"]);
const CONTENT = queueFingerprint(playlist);

function backend(): BackendFetch {
  return async (path) => ({
    status: 200,
    json: async () => ({
      data: path === "/devices/me/content" ? playlist : path === "/devices/me/commands" ? [] : {},
    }),
  });
}

/** The host's store as Base64 texts, its event listeners, and every write and departure in order. */
function host(record: ScreenRecord | null) {
  const values = new Map<string, string>([["sesion-dsp-token", btoa("bueno")]]);
  if (record !== null) values.set(SCREEN_RECOVERY_KEY, btoa(JSON.stringify(record)));
  const listeners = new Map<string, (event: HostEvent) => void>();
  const events: string[] = [];
  const ipc: HostIpc = {
    invoke: async (name, args = {}) => {
      const { key, dataBase64 } = args as { key?: string; dataBase64?: Uint8Array };
      if (name === "save_to_disk" || name === "guardar_secreto") {
        values.set(key!, btoa(String.fromCharCode(...dataBase64!)));
        if (name === "save_to_disk") events.push(`saved ${key}`);
      }
      if (name === "load_from_disk" || name === "leer_secreto") return values.get(key!) ?? null;
      return name === "es_modern_standby_only" ? false : null;
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return 1;
    },
    unlisten: async () => undefined,
  };
  const stored = () => {
    const text = values.get(SCREEN_RECOVERY_KEY);
    return text === undefined
      ? null
      : parseScreenRecord(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
  };
  return { platform: new NativePlatform(ipc), values, listeners, events, stored };
}

function mount(href: string, record: ScreenRecord | null) {
  loadPageDocument();
  const scheduler = new FakeScheduler();
  const fakeHost = host(record);
  const address = {
    href,
    rewrite: vi.fn((cleaned: string) => {
      address.href = cleaned;
    }),
    leaveFor: vi.fn((next: string) => fakeHost.events.push(`left for ${next}`)),
  };
  const page = startPage({
    document,
    window,
    backendFetch: backend(),
    platform: fakeHost.platform,
    storedMedia: hostMedia(fakeHost.values).storedMedia,
    descargarArchivo: async ({ id, url }) => {
      fakeHost.values.set(id, btoa(url));
      return "stored";
    },
    createScheduler: () => scheduler,
    clock: scheduler.clock,
    address,
    parts: {
      openRealtime: () => ({ emitirPlayback: () => undefined, close: () => undefined }),
    },
  });
  const playing = () => {
    const state = page.session.currentPlayer?.getState();
    return state?.fase === "reproduciendo" ? state.cola[state.indice]?.id : undefined;
  };
  return { page, scheduler, address, playing, ...fakeHost };
}

let log: ReturnType<typeof vi.spyOn>;
const lines = () => log.mock.calls.map((call) => String(call[0]));

beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

const showingB: ScreenRecord = { content: CONTENT, onScreen: { id: "b", position: 1 }, hung: [] };

describe("a page the host loaded again", () => {
  test.each([
    {
      testCase: "after a hang skips the entry that was on screen and goes on after it",
      query: "?recovered=hang",
      record: showingB,
      first: "c",
      line: "[debug] se salta «Medio b» (entrada 2 de 3) hasta que cambie el contenido: colgó la página",
      hung: [{ id: "b", position: 1, reason: "hang", times: 1 }],
    },
    {
      testCase: "after a crash does the same, saying so",
      query: "?recovered=crash",
      record: showingB,
      first: "c",
      line: "[debug] se salta «Medio b» (entrada 2 de 3) hasta que cambie el contenido: hizo caer la página",
      hung: [{ id: "b", position: 1, reason: "crash", times: 1 }],
    },
    {
      testCase: "for memory resumes at the recorded entry",
      query: "?recovered=memory",
      record: showingB,
      first: "b",
      line: "[debug] página recargada por memoria: sigue en «Medio b» (entrada 2 de 3)",
      hung: [],
    },
    {
      testCase: "by a restart keeps skipping what hung before, and starts at the top",
      query: "",
      record: { ...showingB, hung: [{ id: "a", position: 0, reason: "hang", times: 1 }] },
      first: "b",
      line: "[debug] se salta «Medio a» (entrada 1 de 3) hasta que cambie el contenido: colgó la página",
      hung: [{ id: "a", position: 0, reason: "hang", times: 1 }],
    },
  ] as const)("$testCase", async ({ query, record, first, line, hung }) => {
    const t = mount(PAGE + query, record);
    // Taken off the address at once, so that a restart is an ordinary start.
    if (query === "") expect(t.address.rewrite).not.toHaveBeenCalled();
    else expect(t.address.rewrite).toHaveBeenCalledWith(PAGE);

    await vi.waitFor(() => expect(t.playing()).toBe(first));
    expect(lines()).toContain(line);
    expect(t.stored()).toEqual({
      content: CONTENT,
      onScreen: { id: first, position: ["a", "b", "c"].indexOf(first) },
      hung,
    });
  });

  test("with a record of other content plays from the top and skips nothing", async () => {
    const t = mount(`${PAGE}?recovered=hang`, { ...showingB, content: "otro contenido" });
    await vi.waitFor(() => expect(t.playing()).toBe("a"));
    await t.scheduler.advance(10_000);
    await vi.waitFor(() => expect(t.playing()).toBe("b"));
  });
});

describe("the engine's memory warning", () => {
  test("reloads the page once the entry on screen ended and its proof of play is kept", async () => {
    const t = mount(PAGE, null);
    await vi.waitFor(() => expect(t.playing()).toBe("a"));
    t.listeners.get("engine-memory-high")!({ payload: { usedMiB: 1300, ceilingMiB: 1024 } });
    expect(lines()).toContain(
      "[debug] el motor usa demasiada memoria (1300 MiB de 1024 MiB): la página se recargará al terminar la entrada en pantalla",
    );
    expect(t.address.leaveFor).not.toHaveBeenCalled();

    t.events.length = 0;
    await t.scheduler.advance(10_000);
    await vi.waitFor(() => expect(t.address.leaveFor).toHaveBeenCalledOnce());
    // What comes after is the page's own business until it is gone.
    expect(t.events.slice(0, 3)).toEqual([
      "saved reproducciones-pendientes",
      "saved screen-recovery",
      `left for ${PAGE}?recovered=memory`,
    ]);
    expect(t.stored()?.onScreen).toEqual({ id: "b", position: 1 });
    expect(t.playing()).toBe("a");
  });
});
