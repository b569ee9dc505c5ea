import type { WidgetSpec } from "../player/content-model";
import { objectFit } from "./view-settings";

/** Called by an advance button with its target page's `orden`, or with none for the next item. */
export type Advance = (target: number | undefined) => void;

// Scripts, forms and pop-ups, but neither same-origin access nor top-level navigation.
export const WEB_WIDGET_SANDBOX = "allow-scripts allow-forms allow-popups";

const DEFAULT_TEXT_SIZE = 0.05;
const DEFAULT_TEXT_COLOR = "#ffffff";

interface Alignment {
  texto: string;
  justification: string;
}

const LEFT_ALIGNED: Alignment = { texto: "left", justification: "flex-start" };

const ALIGNMENTS: Readonly<Record<string, Alignment>> = {
  izquierda: LEFT_ALIGNED,
  centro: { texto: "center", justification: "center" },
  derecha: { texto: "right", justification: "flex-end" },
};

/** Builds one widget of a scene page, placed by fractions of its container. */
export function crearWidget(widget: WidgetSpec, document: Document, advance: Advance): HTMLElement {
  const element = build(widget, document);
  element.classList.add(
    "widget",
    widget.tipo === "texto"
      ? "widget-texto"
      : widget.tipo === "web"
        ? "widget-web"
        : "widget-media",
  );
  place(element, widget);
  if (widget.esBotonAvance === true) {
    element.classList.add("widget-boton-avance");
    const target =
      typeof widget.paginaDestinoOrden === "number" ? widget.paginaDestinoOrden : undefined;
    element.addEventListener("click", () => advance(target));
  }
  return element;
}

function build(widget: WidgetSpec, document: Document): HTMLElement {
  switch (widget.tipo) {
    case "video": {
      const video = document.createElement("video");
      const silenciado = widget.silenciado === true;
      video.defaultMuted = silenciado;
      video.muted = silenciado;
      // It never ends: the presentation loads it again at each end (see bucle-de-video).
      video.autoplay = true;
      video.style.setProperty("object-fit", objectFit(widget.ajuste));
      video.src = source(widget);
      return video;
    }
    case "imagen": {
      const image = document.createElement("img");
      image.alt = "";
      image.style.setProperty("object-fit", objectFit(widget.ajuste));
      image.src = source(widget);
      return image;
    }
    case "web": {
      const frame = document.createElement("iframe");
      // The sandbox is in place before the frame ever navigates.
      frame.setAttribute("sandbox", WEB_WIDGET_SANDBOX);
      frame.style.setProperty("border", "none");
      frame.src = widget.url ?? "";
      return frame;
    }
    default:
      return createText(widget, document);
  }
}

function createText(widget: WidgetSpec, document: Document): HTMLElement {
  const box = document.createElement("div");
  box.textContent = widget.texto ?? "";
  // Relative to the physical screen's height, whatever the page's rotation.
  box.style.setProperty("font-size", `${(widget.tamano ?? DEFAULT_TEXT_SIZE) * 100}vh`);
  box.style.setProperty("color", widget.color ?? DEFAULT_TEXT_COLOR);
  if (widget.colorFondo !== undefined) box.style.setProperty("background", widget.colorFondo);
  if (widget.negrita === true) box.style.setProperty("font-weight", "bold");
  const alineacion =
    widget.alineacion !== undefined && Object.hasOwn(ALIGNMENTS, widget.alineacion)
      ? ALIGNMENTS[widget.alineacion]
      : LEFT_ALIGNED;
  box.style.setProperty("text-align", alineacion.texto);
  box.style.setProperty("justify-content", alineacion.justification);
  return box;
}

function source(widget: WidgetSpec): string {
  return widget.rutaLocal || widget.ruta || "";
}

function place(element: HTMLElement, widget: WidgetSpec): void {
  // A missing side keeps the style sheet's default of the whole container.
  const sides = [
    ["left", widget.x],
    ["top", widget.y],
    ["width", widget.w],
    ["height", widget.h],
  ] as const;
  for (const [property, fraction] of sides) {
    if (fraction !== undefined) element.style.setProperty(property, `${fraction * 100}%`);
  }
  element.style.setProperty("z-index", String(widget.z ?? 0));
}
