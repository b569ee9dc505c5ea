import { relojDelSistema, type Reloj, type Scheduler } from "./common/scheduler";
import type { NativePlatform } from "./native-platform";
import type { CrearUrlLocal, DescargarArchivo } from "./player/download";
import type { PlayerState } from "./player/player-machine";
import { PoliticaDePantalla } from "./display/display-policy";
import { Presentacion } from "./presentation/presentation";
import { BackendClient } from "./session/backend-client";
import type { BackendFetch } from "./session/backend-fetch";
import { NowPlayingTracker } from "./player/now-playing";
import { ProcesadorDeComandos, crearIniciadorDeSondeo } from "./session/commands";
import { crearIniciadorDeHeartbeat } from "./session/heartbeat";
import { PairingMachine } from "./session/pairing-machine";
import { PantallaEmparejamiento, elementosEmparejamiento } from "./session/pairing-screen";
import type { PiezasDeSesion } from "./session/session-parts";
import { abridorDeTiempoReal } from "./session/realtime-channel";
import { reportSyncConRegistro } from "./session/report-sync";
import { SesionDelDispositivo } from "./session/device-session";
import { leerDspTokenGuardado } from "./session/stored-token";

export interface EntornoDePagina {
  documento: Document;
  ventana: Window;
  backendFetch: BackendFetch;
  plataforma: NativePlatform;
  descargarArchivo: DescargarArchivo;
  crearUrlLocal: CrearUrlLocal;
  crearScheduler: () => Scheduler;
  reloj?: Reloj;
  /** Pairing's status poll interval; only tests change it. */
  intervaloSondeoMs?: number;
  /** Replaces session parts (tests only). */
  piezas?: Omit<PiezasDeSesion, "presentar" | "prepararSiguiente" | "detenerPresentacion">;
  /** Reloads the page for the restart command; defaults to the window's own reload. */
  recargarPagina?: () => void;
}

/** What the rest of the page reaches after start-up. */
export interface Pagina {
  pairingMachine: PairingMachine;
  sesion: SesionDelDispositivo;
  presentacion: Presentacion;
  politica: PoliticaDePantalla;
}

/**
 * Sets the page up in its fixed order: the backend client wrapped by the display policy, the
 * now-playing tracker, pairing with its screen and the session, the media element listeners, the
 * visibility and window listeners, the host event, and the start-up that runs once the document
 * has loaded (update check, the persisted screen-off flag, the stored token, pairing).
 */
export function arrancarPagina(entorno: EntornoDePagina): Pagina {
  const { documento, ventana, plataforma } = entorno;
  const reloj = entorno.reloj ?? relojDelSistema;
  let sesion: SesionDelDispositivo | null = null;

  const backendClient = new BackendClient(entorno.backendFetch);
  const politica = new PoliticaDePantalla({
    host: plataforma,
    documento,
    // Content is fetched only after start-up, when the presentation exists.
    pausarReproduccion: () => presentacion.pausarReproduccion(),
    reanudarReproduccion: () => presentacion.reanudarReproduccion(),
    enviarHeartbeatAhora: () => sesion?.enviarHeartbeatAhora(),
  });
  // Every content fetch, the player's and the watcher's, goes through the display policy.
  const clienteDelReproductor = {
    fetchAssignedContent: politica.envolverContenido((token: string) =>
      backendClient.fetchAssignedContent(token),
    ),
    reportSync: reportSyncConRegistro(backendClient),
    reportPlayback: backendClient.reportPlayback.bind(backendClient),
  };

  const seguidor = new NowPlayingTracker(reloj);

  const pairingMachine = new PairingMachine(backendClient, entorno.crearScheduler(), {
    reloj,
    intervaloSondeoMs: entorno.intervaloSondeoMs,
  });
  const presentacion = new Presentacion({
    documento,
    scheduler: entorno.crearScheduler(),
    reloj,
    reproductorActual: () => sesion?.reproductorActual ?? null,
  });
  const pantallaEmparejamiento = new PantallaEmparejamiento(elementosEmparejamiento(documento), {
    maquina: pairingMachine,
    scheduler: entorno.crearScheduler(),
    reloj,
    alEmparejar: (token) => sesion?.iniciar(token),
  });
  // One processor for the whole page: a command delivered by both the poll and the realtime
  // channel is carried out and acknowledged once.
  const procesadorDeComandos = new ProcesadorDeComandos({
    cliente: backendClient,
    forzarChequeo: () => sesion?.vigilanteActual?.forzarChequeo(),
    mostrarMensaje: (texto) => presentacion.mostrarMensaje(texto),
    recargarPagina: entorno.recargarPagina ?? (() => ventana.location.reload()),
  });
  sesion = new SesionDelDispositivo({
    backendClient: clienteDelReproductor,
    emparejamiento: pairingMachine,
    // The player's sleep requests are arbitrated with the scheduled switch-off.
    plataforma: {
      enterKiosk: () => plataforma.enterKiosk(),
      preventSleep: (on) => politica.preventSleep(on),
      saveToDisk: (key, bytes) => plataforma.saveToDisk(key, bytes),
      loadFromDisk: (key) => plataforma.loadFromDisk(key),
      removeUnusedMedia: (keep) => plataforma.removeUnusedMedia(keep),
      guardarSecreto: (key, bytes) => plataforma.guardarSecreto(key, bytes),
      leerSecreto: (key) => plataforma.leerSecreto(key),
    },
    descargarArchivo: entorno.descargarArchivo,
    crearUrlLocal: entorno.crearUrlLocal,
    pantallas: {
      mostrarPantallaReproductor: () => mostrarPantallaReproductor(documento),
      mostrarPantallaEmparejamiento: () => pantallaEmparejamiento.mostrarPantallaEmparejamiento(),
      mostrarMensaje: (texto) => presentacion.mostrarMensaje(texto),
    },
    crearScheduler: entorno.crearScheduler,
    piezas: {
      seguidorReproduccionActual: seguidor,
      iniciarHeartbeat: crearIniciadorDeHeartbeat(backendClient, entorno.crearScheduler),
      iniciarSondeoDeComandos: crearIniciadorDeSondeo(
        backendClient,
        procesadorDeComandos.procesarComando,
        entorno.crearScheduler,
      ),
      abrirTiempoReal: abridorDeTiempoReal({
        forzarChequeo: () => sesion?.vigilanteActual?.forzarChequeo(),
        procesarComando: procesadorDeComandos.procesarComando,
        notificarError: (error) => pairingMachine.notificarError(error),
        payloadActual: () => seguidor.payloadActual(sesion?.reproductorActual?.getState() ?? {}),
      }),
      ...entorno.piezas,
      presentar: (estado: PlayerState) => presentacion.listener(estado),
      prepararSiguiente: (entrada) => presentacion.prepararSiguiente(entrada),
      detenerPresentacion: () => presentacion.detenerPresentacion(),
    },
  });
  const sesionActual = sesion;

  pairingMachine.onStateChanged(pantallaEmparejamiento.alCambiarEstado);
  pairingMachine.onUnauthorized(() => {
    sesionActual.terminar();
    pairingMachine
      .start()
      .catch((error: unknown) => pantallaEmparejamiento.mostrarErrorArranque(error));
  });

  escucharElementosDeMedios(documento, () => sesionActual.reproductorActual);

  documento.addEventListener("visibilitychange", () => {
    if (documento.visibilityState === "visible") sesionActual.enviarHeartbeatAhora();
  });
  ventana.addEventListener("blur", presentacion.alDesenfocarVentana);
  ventana.addEventListener("focus", presentacion.alEnfocarVentana);

  plataforma
    .onDisplayPowerChanged((encendida) => politica.alCambiarEnergiaPantalla(encendida))
    .catch((error: unknown) => console.warn("Falló registrar onDisplayPowerChanged:", error));

  const iniciar = async () => {
    // The outcome of the update check is not ours to act on.
    plataforma.checkForUpdate().catch(() => undefined);
    await politica.restaurarApagadoGuardado();
    const token = await leerDspTokenGuardado(plataforma);
    await pairingMachine
      .start(token)
      .catch((error: unknown) => pantallaEmparejamiento.mostrarErrorArranque(error));
  };
  if (documento.readyState === "loading") {
    documento.addEventListener("DOMContentLoaded", () => void iniciar());
  } else {
    void iniciar();
  }

  return { pairingMachine, sesion: sesionActual, presentacion, politica };
}

/** Hides the pairing screen and the player's message, and shows the player screen. */
export function mostrarPantallaReproductor(documento: Document): void {
  documento.getElementById("pantalla-emparejamiento")?.setAttribute("hidden", "");
  documento.getElementById("pantalla-reproductor")?.removeAttribute("hidden");
  documento.getElementById("mensaje-reproductor")?.setAttribute("hidden", "");
}

/**
 * Media end the current item; media errors are only written to the console. Heard on the player
 * screen by id, since a twin that loaded the next item ahead takes over the id at its turn.
 */
function escucharElementosDeMedios(
  documento: Document,
  reproductorActual: () => { itemTermino(): Promise<void> } | null,
): void {
  const pantalla = documento.getElementById("pantalla-reproductor");
  // Neither event bubbles: the capture phase sees them on their way to the element.
  pantalla?.addEventListener(
    "ended",
    (evento) => {
      const id = idDelObjetivo(evento);
      if (id !== "video" && id !== "audio") return;
      reproductorActual()
        ?.itemTermino()
        .catch((error: unknown) => console.warn("Falló itemTermino:", error));
    },
    true,
  );
  pantalla?.addEventListener(
    "error",
    (evento) => {
      const objetivo = evento.target;
      if (
        objetivo instanceof HTMLMediaElement &&
        (objetivo.id === "video" || objetivo.id === "audio")
      ) {
        console.log(`[debug] <${objetivo.id}> ERROR`, objetivo.error, objetivo.src);
      } else if (objetivo instanceof HTMLImageElement && objetivo.id === "imagen") {
        console.log("[debug] <imagen> ERROR", objetivo.src);
      } else if (objetivo instanceof HTMLIFrameElement && objetivo.id === "html") {
        console.log("[debug] <iframe html> ERROR", objetivo.src);
      }
    },
    true,
  );
}

function idDelObjetivo(evento: Event): string | null {
  return evento.target instanceof Element ? evento.target.id : null;
}
