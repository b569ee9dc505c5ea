import { beforeEach, describe, expect, test, vi } from "vitest";

import { arrancarPagina } from "./startup";
import type { HostIpc } from "./host-ipc";
import { NativePlatform } from "./native-platform";
import type { BackendFetch } from "./session/backend-fetch";
import { cargarPagina } from "./testing/page-document";
import { FakeScheduler, vaciarMicrotareas } from "./testing/fake-scheduler";

const TOKEN_KEY = "sesion-dsp-token";

/** A backend that issues codes and accepts only the token "bueno". */
function backendDePrueba() {
  const pedidos: string[] = [];
  let codigos = 0;
  const responder = (status: number, cuerpo: unknown) => ({ status, json: async () => cuerpo });
  const backendFetch: BackendFetch = async (path, init) => {
    const autorizacion = init.headers.find(([nombre]) => nombre === "Authorization")?.[1];
    pedidos.push(`${init.method} ${path}${autorizacion ? ` (${autorizacion})` : ""}`);
    if (path === "/registro/codigo") {
      codigos += 1;
      return responder(200, {
        data: {
          cdrCodigo: `COD${codigos}`,
          cdrExpiraEn: new Date(Date.UTC(2026, 0, 1, 0, 10)).toISOString(),
        },
      });
    }
    if (path.startsWith("/registro/estado")) return responder(200, { data: { vinculado: false } });
    if (autorizacion !== "Bearer bueno") return responder(401, {});
    if (path === "/devices/me/content") return responder(200, { data: { version: 1, items: [] } });
    if (path === "/devices/me/commands") return responder(200, { data: [] });
    return responder(200, { data: {} });
  };
  return { backendFetch, pedidos };
}

/** The host's store commands over a map of Base64 values. */
function hostDePrueba(token: string | null) {
  const valores = new Map<string, string>();
  if (token !== null) valores.set(TOKEN_KEY, btoa(token));
  const invocados: string[] = [];
  const ipc: HostIpc = {
    invoke: async (nombre, args = {}) => {
      invocados.push(nombre);
      const { key, dataBase64 } = args as { key?: string; dataBase64?: Uint8Array };
      // A transport sends bytes as their Base64.
      if (nombre === "guardar_secreto" || nombre === "save_to_disk")
        valores.set(key!, btoa(String.fromCharCode(...dataBase64!)));
      if (nombre === "leer_secreto" || nombre === "load_from_disk")
        return valores.get(key!) ?? null;
      return nombre === "es_modern_standby_only" ? false : null;
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  };
  return { plataforma: new NativePlatform(ipc), valores, invocados };
}

function montar(token: string | null) {
  cargarPagina();
  const scheduler = new FakeScheduler();
  const backend = backendDePrueba();
  const host = hostDePrueba(token);
  const pagina = arrancarPagina({
    documento: document,
    ventana: window,
    backendFetch: backend.backendFetch,
    plataforma: host.plataforma,
    descargarArchivo: async () => new Uint8Array(0),
    crearUrlLocal: () => "blob:prueba",
    crearScheduler: () => scheduler,
    reloj: scheduler.reloj,
    // No realtime server here; the channel is tested against one elsewhere.
    piezas: {
      abrirTiempoReal: () => ({ emitirPlayback: () => undefined, cerrar: () => undefined }),
    },
  });
  return { pagina, scheduler, ...backend, ...host };
}

const visible = (id: string) => !document.getElementById(id)!.hidden;
const texto = (id: string) => document.getElementById(id)!.textContent;

describe("the page's start-up", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    // The test engine loads no frames and says so on the console.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  test("without a stored token it asks for an update, reads the screen-off flag, then shows a new code", async () => {
    const { invocados, pedidos } = montar(null);
    await vaciarMicrotareas();
    expect(invocados.slice(0, 3)).toEqual(["check_for_update", "load_from_disk", "leer_secreto"]);
    expect(pedidos).toEqual(["POST /registro/codigo"]);
    expect(texto("codigo")).toBe("COD1");
    expect(visible("pantalla-emparejamiento")).toBe(true);
    expect(visible("pantalla-reproductor")).toBe(false);
  });

  test("an accepted stored token plays without a code and is written back unchanged", async () => {
    const { pedidos, valores, pagina } = montar("bueno");
    await vaciarMicrotareas();
    expect(pedidos).not.toContain("POST /registro/codigo");
    expect(pedidos).toContain("GET /devices/me/content (Bearer bueno)");
    expect(visible("pantalla-reproductor")).toBe(true);
    expect(visible("pantalla-emparejamiento")).toBe(false);
    await vi.waitFor(() =>
      expect(pagina.sesion.reproductorActual?.getState().fase).toBe("sin_contenido"),
    );
    expect(texto("mensaje-reproductor")).toContain("Televisor vinculado");
    expect(atob(valores.get(TOKEN_KEY)!)).toBe("bueno");
  });

  test("a refused stored token unpairs: the token is cleared and a new code shows", async () => {
    const { pedidos, valores, pagina } = montar("malo");
    await vi.waitFor(() => expect(texto("codigo")).toBe("COD1"));
    expect(pedidos).toContain("GET /devices/me/content (Bearer malo)");
    expect(pedidos).toContain("POST /registro/codigo");
    expect(pagina.sesion.reproductorActual).toBeNull();
    expect(valores.get(TOKEN_KEY)).toBe("");
    expect(texto("codigo")).toBe("COD1");
    expect(visible("pantalla-emparejamiento")).toBe(true);
    expect(visible("pantalla-reproductor")).toBe(false);
  });
});
