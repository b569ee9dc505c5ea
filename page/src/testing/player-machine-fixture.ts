import { vi } from "vitest";
import type { Bytes, DescargarArchivo, ProgresoDescarga } from "../player/download";
import type { ListenerCambio } from "../player/content-update-watcher";
import {
  PlayerMachine,
  type BackendDelReproductor,
  type PlataformaDelReproductor,
  type PlayerState,
  type VigilanteDeContenido,
} from "../player/player-machine";
import type { BackendError } from "../session/backend-error";
import { FakeScheduler, vaciarMicrotareas } from "./fake-scheduler";

export const TOKEN = "tok-1";
export const CLAVE_ULTIMO = "ultimo-contenido-conocido";

export const ERROR_RED: BackendError = {
  tipo: "red",
  mensaje: "Error de red al contactar el backend.",
  causa: new TypeError("Failed to fetch"),
};
export const ERROR_AUTENTICACION: BackendError = {
  tipo: "autenticacion",
  mensaje: "Autenticación inválida.",
  status: 401,
};

const codificador = new TextEncoder();
const decodificador = new TextDecoder();

/** A playlist of images, each stored at the address ".../medios/<id>". */
export function lista(ids: readonly string[], extra: Record<string, unknown> = {}) {
  return {
    version: 1,
    items: ids.map((id) => ({
      mulUuid: id,
      nombre: `Medio ${id}`,
      tipo: "imagen",
      path: "medios",
      key: id,
      duracionSeg: 10,
    })),
    ...extra,
  };
}

/** A scene; each page has a text widget and one image widget per media id listed. */
export function escena(
  paginas: ReadonlyArray<{ orden: number; medios?: readonly string[] }>,
  extra: Record<string, unknown> = {},
) {
  return {
    version: 1,
    tipo: "escenario",
    paginas: paginas.map(({ orden, medios = [] }) => ({
      orden,
      duracionSeg: 10,
      widgets: [
        { tipo: "texto", texto: "Hola" },
        ...medios.map((id) => ({
          tipo: "imagen",
          media: { mulUuid: id, path: "medios", key: id },
        })),
      ],
    })),
    ...extra,
  };
}

export const bytesDe = (texto: string): Bytes => codificador.encode(texto);

/** Each content fetch waits until the test settles it. */
export class BackendFalso implements BackendDelReproductor {
  private readonly pendientes: Array<{
    resolver: (valor: unknown) => void;
    rechazar: (error: unknown) => void;
  }> = [];

  readonly fetchAssignedContent = vi.fn<BackendDelReproductor["fetchAssignedContent"]>(
    () =>
      new Promise<unknown>((resolver, rechazar) => this.pendientes.push({ resolver, rechazar })),
  );
  readonly reportSync = vi.fn<BackendDelReproductor["reportSync"]>(() => Promise.resolve(null));
  readonly reportPlayback = vi.fn<BackendDelReproductor["reportPlayback"]>(() => Promise.resolve());

  get consultasPendientes(): number {
    return this.pendientes.length;
  }

  async responder(valor: unknown): Promise<void> {
    this.siguiente().resolver(valor);
    await vaciarMicrotareas();
  }

  async fallar(error: unknown): Promise<void> {
    this.siguiente().rechazar(error);
    await vaciarMicrotareas();
  }

  private siguiente() {
    const pendiente = this.pendientes.shift();
    if (!pendiente) throw new Error("no content fetch is pending");
    return pendiente;
  }
}

export class VigilanteFalso implements VigilanteDeContenido {
  private readonly oyentes = new Set<ListenerCambio>();
  readonly start = vi.fn<() => void>();
  readonly stop = vi.fn<() => void>();

  onChanged(listener: ListenerCambio): () => void {
    this.oyentes.add(listener);
    return () => this.oyentes.delete(listener);
  }

  get suscritos(): number {
    return this.oyentes.size;
  }

  async emitir(respuesta: unknown, requiereReencolar: boolean): Promise<void> {
    for (const oyente of [...this.oyentes]) oyente(respuesta, requiereReencolar);
    await vaciarMicrotareas();
  }
}

export function plataformaFalsa(inicial: Record<string, Bytes> = {}) {
  const almacen = new Map(Object.entries(inicial));
  const plataforma = {
    enterKiosk: vi.fn<PlataformaDelReproductor["enterKiosk"]>(() => Promise.resolve()),
    preventSleep: vi.fn<PlataformaDelReproductor["preventSleep"]>(() => Promise.resolve()),
    saveToDisk: vi.fn<PlataformaDelReproductor["saveToDisk"]>((clave, bytes) => {
      almacen.set(clave, bytes);
      return Promise.resolve();
    }),
    loadFromDisk: vi.fn<PlataformaDelReproductor["loadFromDisk"]>((clave) =>
      Promise.resolve(almacen.get(clave) ?? null),
    ),
    // As the host: only media files go, never the last-known content.
    removeUnusedMedia: vi.fn<PlataformaDelReproductor["removeUnusedMedia"]>((conservar) => {
      let borrados = 0;
      for (const clave of [...almacen.keys()]) {
        if (clave === CLAVE_ULTIMO || conservar.includes(clave)) continue;
        almacen.delete(clave);
        borrados += 1;
      }
      return Promise.resolve(borrados);
    }),
  };
  return { plataforma, almacen };
}

/** "bien" answers at once, "falla" fails at once (a 404), "espera" waits for the test. */
export type ModoDescarga = "bien" | "falla" | "espera";

export interface Descarga {
  url: string;
  id: string;
  /** Present for prefetches only; downloads for playback cannot be aborted. */
  senal: AbortSignal | undefined;
  alProgresar: ProgresoDescarga | undefined;
  resolver: () => void;
  fallar: () => void;
}

/** Downloads keyed by the media id at the end of the address. */
export class DescargasFalsas {
  readonly modos = new Map<string, ModoDescarga>();
  readonly llamadas: Descarga[] = [];

  readonly descargarArchivo = vi.fn<DescargarArchivo>(
    (url, _limite, senal, alProgresar) =>
      new Promise<Bytes>((resolver, rechazar) => {
        const id = decodeURIComponent(url.slice(url.lastIndexOf("/") + 1));
        const descarga: Descarga = {
          url,
          id,
          senal,
          alProgresar,
          resolver: () => resolver(bytesDe(id)),
          fallar: () => rechazar(new Error(`Descarga falló: 404 Not Found (${url})`)),
        };
        this.llamadas.push(descarga);
        senal?.addEventListener("abort", () =>
          rechazar(new DOMException("This operation was aborted", "AbortError")),
        );
        const modo = this.modos.get(id) ?? "bien";
        if (modo === "bien") descarga.resolver();
        if (modo === "falla") descarga.fallar();
      }),
  );

  /** Downloads for playback (not prefetches) of the media id. */
  paraReproducir(id: string): Descarga[] {
    return this.llamadas.filter((d) => d.id === id && d.senal === undefined);
  }

  todas(id: string): Descarga[] {
    return this.llamadas.filter((d) => d.id === id);
  }
}

/** "fase:id" of the entry at the state's index, "-" without one. */
export function resumen(estado: PlayerState): string {
  return `${estado.fase}:${estado.cola[estado.indice]?.id ?? "-"}`;
}

export function montarReproductor(almacenInicial: Record<string, Bytes> = {}) {
  const scheduler = new FakeScheduler();
  const backend = new BackendFalso();
  const vigilante = new VigilanteFalso();
  const { plataforma, almacen } = plataformaFalsa(almacenInicial);
  const descargas = new DescargasFalsas();
  let creadas = 0;
  const crearUrlLocal = vi.fn((bytes: Bytes, _tipoMime: string) => {
    creadas += 1;
    return `blob:local/${creadas}/${decodificador.decode(bytes)}`;
  });
  const revocarUrlLocal = vi.fn<(url: string) => void>();
  const maquina = new PlayerMachine(
    {
      backendClient: backend,
      contentUpdates: vigilante,
      nativePlatform: plataforma,
      descargarArchivo: descargas.descargarArchivo,
      crearUrlLocal,
      revocarUrlLocal,
      scheduler,
      reloj: scheduler.reloj,
    },
    TOKEN,
  );
  const estados: PlayerState[] = [];
  maquina.onStateChanged((estado) => {
    estados.push(estado);
  });

  return {
    maquina,
    scheduler,
    backend,
    vigilante,
    plataforma,
    almacen,
    descargas,
    crearUrlLocal,
    revocarUrlLocal,
    estados,
    /** The states published from the `desde`-th on, as "fase:id". */
    resumenes: (desde = 0) => estados.slice(desde).map(resumen),
    estado: () => maquina.getState(),
    /** Starts the machine and answers its first fetch; the start is handed back, not awaited. */
    async arrancarCon(respuesta: unknown): Promise<{ arranque: Promise<void> }> {
      const arranque = maquina.start();
      await backend.responder(respuesta);
      return { arranque };
    },
  };
}

export type Montaje = ReturnType<typeof montarReproductor>;

/** The last-known content as the machine stores it. */
export function ultimoConocido(respuesta: unknown): Record<string, Bytes> {
  return { [CLAVE_ULTIMO]: bytesDe(JSON.stringify(respuesta)) };
}
