import type { Cancelar, Scheduler } from "../common/scheduler";
import { ContentUpdateWatcher, type FuenteDeContenido } from "../player/content-update-watcher";
import type { CrearUrlLocal, DescargarArchivo } from "../player/download";
import {
  PlayerMachine,
  type BackendDelReproductor,
  type PlataformaDelReproductor,
  type PlayerState,
} from "../player/player-machine";
import type { BackendError } from "./backend-error";
import type { CanalTiempoReal, Heartbeat, PiezasDeSesion } from "./session-parts";
import { borrarDspTokenGuardado, guardarDspToken, type AlmacenDeSecretos } from "./stored-token";

const INTERVALO_VIGILANTE_MS = 60000;

/** What the session needs of the pairing machine. */
export interface Emparejamiento {
  notificarError(error: Pick<BackendError, "tipo"> & Partial<BackendError>): void;
}

/** What the session shows: the two screens and the player's message area. */
export interface PantallasDeSesion {
  mostrarPantallaReproductor(): void;
  mostrarPantallaEmparejamiento(): void;
  mostrarMensaje(texto: string): void;
}

export interface OpcionesSesion {
  backendClient: FuenteDeContenido & BackendDelReproductor;
  emparejamiento: Emparejamiento;
  plataforma: PlataformaDelReproductor & AlmacenDeSecretos;
  descargarArchivo: DescargarArchivo;
  crearUrlLocal: CrearUrlLocal;
  pantallas: PantallasDeSesion;
  /** A fresh scheduler for each session's watcher and player. */
  crearScheduler: () => Scheduler;
  piezas?: PiezasDeSesion;
  consola?: Pick<Console, "error" | "warn">;
}

/**
 * Everything that runs on behalf of one device token: the content watcher and the player, and
 * the heartbeat, command poll and realtime channel when they are plugged in. Sessions never
 * overlap: `iniciar` runs when pairing reaches "emparejado" and `terminar` when the token is
 * refused; after `terminar` every slot is empty, so late work of the old session finds nothing.
 */
export class SesionDelDispositivo {
  private reproductor: PlayerMachine | null = null;
  private vigilante: ContentUpdateWatcher | null = null;
  private heartbeat: Heartbeat | null = null;
  private sondeoDeComandos: Cancelar | null = null;
  private tiempoReal: CanalTiempoReal | null = null;
  private readonly consola: Pick<Console, "error" | "warn">;
  // Token writes finish in the order they were asked for, so a slow store of a token that is
  // refused meanwhile can never land after its clearing.
  private escriturasDeToken: Promise<void> = Promise.resolve();

  constructor(private readonly opciones: OpcionesSesion) {
    this.consola = opciones.consola ?? console;
  }

  get reproductorActual(): PlayerMachine | null {
    return this.reproductor;
  }

  get vigilanteActual(): ContentUpdateWatcher | null {
    return this.vigilante;
  }

  enviarHeartbeatAhora(): void {
    this.heartbeat?.enviarAhora();
  }

  iniciar(token: string): void {
    const { opciones } = this;
    const piezas = opciones.piezas ?? {};
    opciones.pantallas.mostrarPantallaReproductor();
    this.iniciarReproductor(token);
    this.heartbeat = piezas.iniciarHeartbeat?.(token) ?? null;
    this.sondeoDeComandos = piezas.iniciarSondeoDeComandos?.(token) ?? null;
    this.tiempoReal = piezas.abrirTiempoReal?.(token) ?? null;
    this.escribirToken(() => guardarDspToken(opciones.plataforma, token), "Falló guardarDspToken:");
  }

  terminar(): void {
    const reproductor = this.reproductor;
    this.reproductor = null;
    this.vigilante = null;
    // Not awaited: the slots are already empty, so nothing waits on the old player.
    reproductor
      ?.detenerPorPerdidaAutorizacion()
      .catch((error: unknown) => this.consola.warn("Falló detenerPorPerdidaAutorizacion:", error));
    this.opciones.piezas?.detenerPresentacion?.();
    this.heartbeat?.detener();
    this.heartbeat = null;
    this.sondeoDeComandos?.();
    this.sondeoDeComandos = null;
    this.tiempoReal?.cerrar();
    this.tiempoReal = null;
    this.opciones.pantallas.mostrarPantallaEmparejamiento();
    this.escribirToken(
      () => borrarDspTokenGuardado(this.opciones.plataforma),
      "Falló borrarDspTokenGuardado:",
    );
  }

  private escribirToken(escritura: () => Promise<void>, textoDeFallo: string): void {
    this.escriturasDeToken = this.escriturasDeToken
      .then(escritura)
      .catch((error: unknown) => this.consola.warn(textoDeFallo, error));
  }

  private iniciarReproductor(token: string): void {
    const { opciones } = this;
    const piezas = opciones.piezas ?? {};
    const scheduler = opciones.crearScheduler();
    const vigilante = new ContentUpdateWatcher(
      opciones.backendClient,
      scheduler,
      token,
      INTERVALO_VIGILANTE_MS,
    );
    this.vigilante = vigilante;
    vigilante.onError((error) => opciones.emparejamiento.notificarError(error));

    const reproductor = new PlayerMachine(
      {
        backendClient: opciones.backendClient,
        contentUpdates: vigilante,
        nativePlatform: opciones.plataforma,
        descargarArchivo: opciones.descargarArchivo,
        crearUrlLocal: opciones.crearUrlLocal,
        scheduler,
      },
      token,
    );
    this.reproductor = reproductor;

    reproductor.onStateChanged((estado) => this.anunciarReproduccionActual(estado));
    reproductor.onSiguientePreparado((entrada) => piezas.prepararSiguiente?.(entrada));
    reproductor.onStateChanged((estado) => {
      piezas.presentar?.(estado);
      // A refused token found by the player's own fetch unpairs the device.
      if (estado.fase === "detenido")
        opciones.emparejamiento.notificarError({ tipo: "autenticacion" });
    });

    reproductor.start().catch((error: unknown) => {
      this.consola.error("Error en PlayerMachine.start():", error);
      opciones.pantallas.mostrarMensaje(`Error: ${textoDeError(error)}`);
    });
  }

  private anunciarReproduccionActual(estado: PlayerState): void {
    const seguidor = this.opciones.piezas?.seguidorReproduccionActual;
    if (!seguidor) return;
    const payload = seguidor.procesarCambioDeEstado(estado);
    if (payload !== null && payload !== undefined) this.tiempoReal?.emitirPlayback(payload);
    if (
      estado.fase === "sin_contenido" ||
      estado.fase === "error_descarga" ||
      estado.fase === "detenido"
    ) {
      seguidor.reiniciar();
    }
  }
}

/** A record as compact JSON; anything else as text. */
export function textoDeError(error: unknown): string {
  if (typeof error === "object" && error !== null && !(error instanceof Error)) {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
