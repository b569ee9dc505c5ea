import { beforeEach, describe, expect, test, vi } from "vitest";

import { startPage } from "./startup";
import type { HostIpc } from "./host-ipc";
import { NativePlatform } from "./native-platform";
import type { BackendFetch } from "./session/backend-fetch";
import { loadPageDocument } from "./testing/page-document";
import { FakeScheduler, flushMicrotasks } from "./testing/fake-scheduler";
import { hostMedia } from "./testing/host-media";

const TOKEN_KEY = "sesion-dsp-token";

/** A backend that issues codes and accepts only the token "bueno". */
function testBackend() {
  const requests: string[] = [];
  let codes = 0;
  const answer = (status: number, body: unknown) => ({ status, json: async () => body });
  const backendFetch: BackendFetch = async (path, init) => {
    const authorization = init.headers.find(([name]) => name === "Authorization")?.[1];
    requests.push(`${init.method} ${path}${authorization ? ` (${authorization})` : ""}`);
    if (path === "/registro/codigo") {
      codes += 1;
      return answer(200, {
        data: {
          cdrCodigo: `COD${codes}`,
          cdrExpiraEn: new Date(Date.UTC(2026, 0, 1, 0, 10)).toISOString(),
        },
      });
    }
    if (path.startsWith("/registro/estado")) return answer(200, { data: { vinculado: false } });
    if (authorization !== "Bearer bueno") return answer(401, {});
    if (path === "/devices/me/content") return answer(200, { data: { version: 1, items: [] } });
    if (path === "/devices/me/commands") return answer(200, { data: [] });
    return answer(200, { data: {} });
  };
  return { backendFetch, requests };
}

/** The host's store commands over a map of Base64 values. */
function testHost(token: string | null, stored: Record<string, string> = {}) {
  const values = new Map<string, string>(Object.entries(stored));
  if (token !== null) values.set(TOKEN_KEY, btoa(token));
  const invoked: string[] = [];
  const ipc: HostIpc = {
    invoke: async (name, args = {}) => {
      invoked.push(name);
      const { key, dataBase64 } = args as { key?: string; dataBase64?: Uint8Array };
      // A transport sends bytes as their Base64.
      if (name === "guardar_secreto" || name === "save_to_disk")
        values.set(key!, btoa(String.fromCharCode(...dataBase64!)));
      if (name === "leer_secreto" || name === "load_from_disk") return values.get(key!) ?? null;
      return name === "es_modern_standby_only" ? false : null;
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  };
  return { platform: new NativePlatform(ipc), values, invoked };
}

function mount(token: string | null, stored: Record<string, string> = {}) {
  loadPageDocument();
  const scheduler = new FakeScheduler();
  const backend = testBackend();
  const host = testHost(token, stored);
  const page = startPage({
    document,
    window,
    backendFetch: backend.backendFetch,
    platform: host.platform,
    storedMedia: hostMedia(host.values).storedMedia,
    descargarArchivo: async ({ id }) => {
      host.values.set(id, "");
      return "stored";
    },
    createScheduler: () => scheduler,
    clock: scheduler.clock,
    // No realtime server here; the channel is tested against one elsewhere.
    parts: {
      openRealtime: () => ({ emitirPlayback: () => undefined, close: () => undefined }),
    },
  });
  return { page, scheduler, ...backend, ...host };
}

const visible = (id: string) => !document.getElementById(id)!.hidden;
const textOf = (id: string) => document.getElementById(id)!.textContent;

describe("the page's start-up", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    // The test engine loads no frames and says so on the console.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  test("without a stored token it asks for an update, reads the screen-off flag, then shows a new code", async () => {
    const { invoked, requests } = mount(null);
    await flushMicrotasks();
    expect(invoked.slice(0, 3)).toEqual(["check_for_update", "load_from_disk", "leer_secreto"]);
    expect(requests).toEqual(["POST /registro/codigo"]);
    expect(textOf("codigo")).toBe("COD1");
    expect(visible("pantalla-emparejamiento")).toBe(true);
    expect(visible("pantalla-reproductor")).toBe(false);
  });

  const pending = btoa(
    '[{"eventos":[{"mulUuid":"m-1","inicio":"2026-01-01T00:00:00.000Z",' +
      '"fin":"2026-01-01T00:00:03.000Z","duracionSeg":3}]}]',
  );

  test.each([
    ["an accepted stored token sends", "bueno", ["POST /devices/me/reproducciones (Bearer bueno)"]],
    ["no stored token drops", null, []],
  ])("%s proof of play left pending, and the entry is cleared", async (_, token, sent) => {
    const { requests, values } = mount(token, { "reproducciones-pendientes": pending });
    await vi.waitFor(() => expect(values.get("reproducciones-pendientes")).toBe(""));
    expect(requests.filter((r) => r.includes("/reproducciones"))).toEqual(sent);
  });

  test("an accepted stored token plays without a code and is written back unchanged", async () => {
    const { requests, values, page } = mount("bueno");
    await flushMicrotasks();
    expect(requests).not.toContain("POST /registro/codigo");
    expect(requests).toContain("GET /devices/me/content (Bearer bueno)");
    expect(visible("pantalla-reproductor")).toBe(true);
    expect(visible("pantalla-emparejamiento")).toBe(false);
    await vi.waitFor(() =>
      expect(page.session.currentPlayer?.getState().fase).toBe("sin_contenido"),
    );
    expect(textOf("mensaje-reproductor")).toContain("Televisor vinculado");
    expect(atob(values.get(TOKEN_KEY)!)).toBe("bueno");
  });

  test("a refused stored token unpairs: the token is cleared and a new code shows", async () => {
    const { requests, values, page } = mount("malo");
    await vi.waitFor(() => expect(textOf("codigo")).toBe("COD1"));
    expect(requests).toContain("GET /devices/me/content (Bearer malo)");
    expect(requests).toContain("POST /registro/codigo");
    expect(page.session.currentPlayer).toBeNull();
    expect(values.get(TOKEN_KEY)).toBe("");
    expect(textOf("codigo")).toBe("COD1");
    expect(visible("pantalla-emparejamiento")).toBe(true);
    expect(visible("pantalla-reproductor")).toBe(false);
  });
});
