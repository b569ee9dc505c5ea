import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WidgetSpec } from "../player/content-model";
import { crearWidget, type Avanzar } from "./widgets";

let avanzar: ReturnType<typeof vi.fn<Avanzar>>;

beforeEach(() => {
  avanzar = vi.fn<Avanzar>();
  document.body.replaceChildren();
  // The test engine does not load frames and says so on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function crear(widget: WidgetSpec): HTMLElement {
  const elemento = crearWidget(widget, document, avanzar);
  document.body.append(elemento);
  return elemento;
}

const estilo = (elemento: HTMLElement, propiedad: string) =>
  elemento.style.getPropertyValue(propiedad);

describe("crearWidget", () => {
  it.each([
    ["video", "video", "widget-media"],
    ["imagen", "img", "widget-media"],
    ["web", "iframe", "widget-web"],
    ["texto", "div", "widget-texto"],
    ["reloj", "div", "widget-media"],
  ])("builds a %s widget as <%s> of class %s", (tipo, etiqueta, clase) => {
    const elemento = crear({ tipo });
    expect(elemento.localName).toBe(etiqueta);
    expect([...elemento.classList]).toEqual(["widget", clase]);
  });

  it("places the widget by fractions of its container", () => {
    const elemento = crear({ tipo: "imagen", x: 0.25, y: 0.5, w: 0.5, h: 0.25, z: 3 });
    expect(
      ["left", "top", "width", "height", "z-index"].map((lado) => estilo(elemento, lado)),
    ).toEqual(["25%", "50%", "50%", "25%", "3"]);
  });

  it("leaves missing sides to the style sheet and puts a widget without depth at 0", () => {
    const elemento = crear({ tipo: "web" });
    expect(["left", "top", "width", "height"].map((lado) => estilo(elemento, lado))).toEqual([
      "",
      "",
      "",
      "",
    ]);
    expect(estilo(elemento, "z-index")).toBe("0");
  });

  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])("a video widget with silenciado %s plays muted: %s, by itself", (silenciado, muted) => {
    const video = crear({
      tipo: "video",
      ruta: "https://medios.example/v",
      ...(silenciado === undefined ? {} : { silenciado }),
    }) as HTMLVideoElement;
    expect(video.muted).toBe(muted);
    expect(video.autoplay).toBe(true);
  });

  it.each([
    ["video", { rutaLocal: "blob:local/1", ruta: "https://medios.example/v" }, "blob:local/1"],
    ["video", { ruta: "https://medios.example/v" }, "https://medios.example/v"],
    ["imagen", { rutaLocal: "blob:local/2", ruta: "https://medios.example/i" }, "blob:local/2"],
    ["imagen", { ruta: "https://medios.example/i" }, "https://medios.example/i"],
  ])("a %s widget plays its local address, else its remote one", (tipo, rutas, fuente) => {
    expect(crear({ tipo, ...rutas }).getAttribute("src")).toBe(fuente);
  });

  it.each([
    ["llenar", "cover"],
    ["ajustar", "contain"],
    ["estirar", "fill"],
    ["otro", "contain"],
    [undefined, "contain"],
  ])("fits video and image widgets with ajuste %s as %s", (ajuste, ajusteCss) => {
    for (const tipo of ["video", "imagen"]) {
      const elemento = crear({ tipo, ...(ajuste === undefined ? {} : { ajuste }) });
      expect(estilo(elemento, "object-fit")).toBe(ajusteCss);
    }
  });

  it("gives an image widget an empty alternative text", () => {
    const imagen = crear({ tipo: "imagen" }) as HTMLImageElement;
    expect(imagen.getAttribute("alt")).toBe("");
  });

  it("frames a web widget in its sandbox: scripts, forms and pop-ups only", () => {
    const marco = crear({ tipo: "web", url: "https://example.com/menu" });
    expect(marco.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-popups");
    expect(marco.getAttribute("src")).toBe("https://example.com/menu");
    expect(estilo(marco, "border")).toContain("none");
  });

  it("gives a web widget without an address an empty source", () => {
    expect(crear({ tipo: "web" }).getAttribute("src")).toBe("");
  });

  it("writes a text widget with its defaults: white, left, 5% of the screen height", () => {
    const texto = crear({ tipo: "texto", texto: "Hola\n  mundo" });
    expect(texto.textContent).toBe("Hola\n  mundo");
    expect(estilo(texto, "font-size")).toBe("5vh");
    expect(estilo(texto, "color")).toBe("#ffffff");
    expect(estilo(texto, "text-align")).toBe("left");
    expect(estilo(texto, "justify-content")).toBe("flex-start");
    expect(estilo(texto, "background")).toBe("");
    expect(estilo(texto, "font-weight")).toBe("");
  });

  it("writes a text widget's own size, colours and weight", () => {
    const texto = crear({
      tipo: "texto",
      texto: "Oferta",
      tamano: 0.1,
      color: "#ff0000",
      colorFondo: "#000080",
      negrita: true,
    });
    expect(estilo(texto, "font-size")).toBe("10vh");
    expect(estilo(texto, "color")).toBe("#ff0000");
    expect(estilo(texto, "background")).toContain("#000080");
    expect(estilo(texto, "font-weight")).toBe("bold");
  });

  it.each([
    ["izquierda", "left", "flex-start"],
    ["centro", "center", "center"],
    ["derecha", "right", "flex-end"],
    ["justificado", "left", "flex-start"],
  ])("aligns text %s as %s, justified %s", (alineacion, texto, justificacion) => {
    const caja = crear({ tipo: "texto", texto: "x", alineacion });
    expect(estilo(caja, "text-align")).toBe(texto);
    expect(estilo(caja, "justify-content")).toBe(justificacion);
  });

  it("sets outside text as text, never as markup", () => {
    const caja = crear({ tipo: "texto", texto: "<b onclick=alert(1)>x</b>" });
    expect(caja.textContent).toBe("<b onclick=alert(1)>x</b>");
    expect(caja.children).toHaveLength(0);
  });

  it.each([
    ["page 3", 3, 3],
    ["the first page, 0", 0, 0],
    ["nothing (null)", null, undefined],
    ["nothing (absent)", undefined, undefined],
  ])("an advance button aimed at %s advances with %s", (_, paginaDestinoOrden, destino) => {
    const boton = crear({
      tipo: "imagen",
      esBotonAvance: true,
      ...(paginaDestinoOrden === undefined ? {} : { paginaDestinoOrden }),
    });
    expect(boton.classList.contains("widget-boton-avance")).toBe(true);
    boton.click();
    expect(avanzar.mock.calls).toEqual([[destino]]);
  });

  it("a widget that is not a button does not advance", () => {
    const widget = crear({ tipo: "texto", texto: "x", paginaDestinoOrden: 2 });
    widget.click();
    expect(widget.classList.contains("widget-boton-avance")).toBe(false);
    expect(avanzar).not.toHaveBeenCalled();
  });
});
