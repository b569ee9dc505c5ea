import type { WidgetSpec } from "../player/content-model";
import { ajusteDeObjeto } from "./view-settings";

/** Called by an advance button with its target page's `orden`, or with none for the next item. */
export type Avanzar = (destino: number | undefined) => void;

// Scripts, forms and pop-ups, but neither same-origin access nor top-level navigation.
export const SANDBOX_WIDGET_WEB = "allow-scripts allow-forms allow-popups";

const TAMANO_TEXTO_POR_DEFECTO = 0.05;
const COLOR_TEXTO_POR_DEFECTO = "#ffffff";

interface Alineacion {
  texto: string;
  justificacion: string;
}

const A_LA_IZQUIERDA: Alineacion = { texto: "left", justificacion: "flex-start" };

const ALINEACIONES: Readonly<Record<string, Alineacion>> = {
  izquierda: A_LA_IZQUIERDA,
  centro: { texto: "center", justificacion: "center" },
  derecha: { texto: "right", justificacion: "flex-end" },
};

/** Builds one widget of a scene page, placed by fractions of its container. */
export function crearWidget(
  widget: WidgetSpec,
  documento: Document,
  avanzar: Avanzar,
): HTMLElement {
  const elemento = construir(widget, documento);
  elemento.classList.add(
    "widget",
    widget.tipo === "texto"
      ? "widget-texto"
      : widget.tipo === "web"
        ? "widget-web"
        : "widget-media",
  );
  colocar(elemento, widget);
  if (widget.esBotonAvance === true) {
    elemento.classList.add("widget-boton-avance");
    const destino =
      typeof widget.paginaDestinoOrden === "number" ? widget.paginaDestinoOrden : undefined;
    elemento.addEventListener("click", () => avanzar(destino));
  }
  return elemento;
}

function construir(widget: WidgetSpec, documento: Document): HTMLElement {
  switch (widget.tipo) {
    case "video": {
      const video = documento.createElement("video");
      const silenciado = widget.silenciado === true;
      video.defaultMuted = silenciado;
      video.muted = silenciado;
      // It never ends: the presentation loads it again at each end (see bucle-de-video).
      video.autoplay = true;
      video.style.setProperty("object-fit", ajusteDeObjeto(widget.ajuste));
      video.src = fuente(widget);
      return video;
    }
    case "imagen": {
      const imagen = documento.createElement("img");
      imagen.alt = "";
      imagen.style.setProperty("object-fit", ajusteDeObjeto(widget.ajuste));
      imagen.src = fuente(widget);
      return imagen;
    }
    case "web": {
      const marco = documento.createElement("iframe");
      // The sandbox is in place before the frame ever navigates.
      marco.setAttribute("sandbox", SANDBOX_WIDGET_WEB);
      marco.style.setProperty("border", "none");
      marco.src = widget.url ?? "";
      return marco;
    }
    default:
      return crearTexto(widget, documento);
  }
}

function crearTexto(widget: WidgetSpec, documento: Document): HTMLElement {
  const caja = documento.createElement("div");
  caja.textContent = widget.texto ?? "";
  // Relative to the physical screen's height, whatever the page's rotation.
  caja.style.setProperty("font-size", `${(widget.tamano ?? TAMANO_TEXTO_POR_DEFECTO) * 100}vh`);
  caja.style.setProperty("color", widget.color ?? COLOR_TEXTO_POR_DEFECTO);
  if (widget.colorFondo !== undefined) caja.style.setProperty("background", widget.colorFondo);
  if (widget.negrita === true) caja.style.setProperty("font-weight", "bold");
  const alineacion =
    widget.alineacion !== undefined && Object.hasOwn(ALINEACIONES, widget.alineacion)
      ? ALINEACIONES[widget.alineacion]
      : A_LA_IZQUIERDA;
  caja.style.setProperty("text-align", alineacion.texto);
  caja.style.setProperty("justify-content", alineacion.justificacion);
  return caja;
}

function fuente(widget: WidgetSpec): string {
  return widget.rutaLocal || widget.ruta || "";
}

function colocar(elemento: HTMLElement, widget: WidgetSpec): void {
  // A missing side keeps the style sheet's default of the whole container.
  const lados = [
    ["left", widget.x],
    ["top", widget.y],
    ["width", widget.w],
    ["height", widget.h],
  ] as const;
  for (const [propiedad, fraccion] of lados) {
    if (fraccion !== undefined) elemento.style.setProperty(propiedad, `${fraccion * 100}%`);
  }
  elemento.style.setProperty("z-index", String(widget.z ?? 0));
}
