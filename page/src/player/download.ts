import {
  relojDelSistema,
  SchedulerDelMotor,
  type Cancelar,
  type Reloj,
  type Scheduler,
} from "../common/scheduler";

/** File bytes backed by a plain ArrayBuffer, so the engine can wrap them in a Blob. */
export type Bytes = Uint8Array<ArrayBuffer>;

/** Bytes received so far, total announced by the server (null without one), slow link. */
export type ProgresoDescarga = (
  bytesRecibidos: number,
  bytesTotales: number | null,
  conexionLenta: boolean,
) => void;

export type DescargarArchivo = (
  url: string,
  limiteMs?: number,
  senal?: AbortSignal,
  alProgresar?: ProgresoDescarga,
) => Promise<Bytes>;

export type CrearUrlLocal = (bytes: Bytes, tipoMime: string) => string;

/** Gives back what `crearUrlLocal` holds for a URL. */
export type RevocarUrlLocal = (url: string) => void;

export const LIMITE_TOTAL_MS = 300_000;
export const LIMITE_INACTIVIDAD_MS = 15_000;
export const VENTANA_LENTITUD_MS = 3_000;
export const UMBRAL_LENTITUD_BYTES_POR_SEG = 20_480;

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface EntornoDescarga {
  scheduler?: Scheduler;
  reloj?: Reloj;
  fetch?: Fetch;
}

/** A downloader bound to its timers, clock and fetch; `descargarArchivo` is the engine's own. */
export function crearDescargarArchivo(entorno: EntornoDescarga = {}): DescargarArchivo {
  const scheduler = entorno.scheduler ?? new SchedulerDelMotor();
  const reloj = entorno.reloj ?? relojDelSistema;
  // Looked up per call, so the engine's fetch is the one in place at download time.
  const pedir: Fetch = entorno.fetch ?? ((url, init) => globalThis.fetch(url, init));

  return async (url, limiteMs = LIMITE_TOTAL_MS, senal, alProgresar) => {
    const interno = new AbortController();
    // No reason given: every abort ends with the engine's own abort failure.
    const abortar = (): void => interno.abort();

    const cancelarTotal = scheduler.despues(limiteMs, abortar);
    let cancelarInactividad: Cancelar = scheduler.despues(LIMITE_INACTIVIDAD_MS, abortar);
    const rearmarInactividad = (): void => {
      cancelarInactividad();
      cancelarInactividad = scheduler.despues(LIMITE_INACTIVIDAD_MS, abortar);
    };

    if (senal?.aborted) abortar();
    else senal?.addEventListener("abort", abortar);

    let lector: ReadableStreamDefaultReader<Uint8Array> | undefined;
    let terminado = false;
    try {
      const respuesta = await hastaAbortar(
        pedir(url, { method: "GET", credentials: "omit", signal: interno.signal }),
        interno.signal,
      );
      if (!respuesta.ok) {
        respuesta.body?.cancel().catch(() => undefined);
        throw new Error(`Descarga falló: ${respuesta.status} ${respuesta.statusText} (${url})`);
      }
      const total = leerTotal(respuesta.headers.get("content-length"));

      if (!respuesta.body) {
        const bytes = new Uint8Array(await hastaAbortar(respuesta.arrayBuffer(), interno.signal));
        alProgresar?.(bytes.length, total ?? bytes.length, false);
        terminado = true;
        return bytes;
      }

      lector = respuesta.body.getReader();
      const trozos: Uint8Array[] = [];
      let recibidos = 0;
      let inicioVentana = reloj();
      let bytesVentana = 0;
      let lenta = false;
      for (;;) {
        const { done, value } = await hastaAbortar(lector.read(), interno.signal);
        if (done) break;
        rearmarInactividad();
        recibidos += value.length;
        trozos.push(value);
        const ahora = reloj();
        const transcurrido = ahora - inicioVentana;
        if (transcurrido >= VENTANA_LENTITUD_MS) {
          lenta =
            (recibidos - bytesVentana) / (transcurrido / 1000) < UMBRAL_LENTITUD_BYTES_POR_SEG;
          inicioVentana = ahora;
          bytesVentana = recibidos;
        }
        alProgresar?.(recibidos, total, lenta);
      }
      terminado = true;

      const bytes = new Uint8Array(recibidos);
      let desplazamiento = 0;
      for (const trozo of trozos) {
        bytes.set(trozo, desplazamiento);
        desplazamiento += trozo.length;
      }
      return bytes;
    } finally {
      cancelarTotal();
      cancelarInactividad();
      senal?.removeEventListener("abort", abortar);
      // A body left half read would keep its connection busy.
      if (lector && !terminado) lector.cancel().catch(() => undefined);
    }
  };
}

/** The downloader on the engine's timers, clock and fetch. */
export const descargarArchivo: DescargarArchivo = crearDescargarArchivo();

/** A blob URL serving the bytes with the given MIME type. */
export const crearUrlLocal: CrearUrlLocal = (bytes, tipoMime) =>
  URL.createObjectURL(new Blob([bytes], { type: tipoMime }));

export const revocarUrlLocal: RevocarUrlLocal = (url) => URL.revokeObjectURL(url);

function leerTotal(cabecera: string | null): number | null {
  if (cabecera === null || cabecera === "") return null;
  const total = Number(cabecera);
  return Number.isFinite(total) ? total : null;
}

/**
 * Settles with `promesa`, or fails with the signal's abort failure as soon as it aborts, so an
 * abort ends the wait even when the engine's stream does not honour the signal.
 */
function hastaAbortar<T>(promesa: Promise<T>, senal: AbortSignal): Promise<T> {
  if (senal.aborted) {
    promesa.catch(() => undefined);
    return Promise.reject(senal.reason);
  }
  return new Promise<T>((resolve, reject) => {
    const alAbortar = (): void => reject(senal.reason);
    senal.addEventListener("abort", alAbortar, { once: true });
    promesa.then(
      (valor) => {
        senal.removeEventListener("abort", alAbortar);
        resolve(valor);
      },
      (error: unknown) => {
        senal.removeEventListener("abort", alAbortar);
        reject(error);
      },
    );
  });
}
