import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WidgetSpec } from "../player/content-model";
import { crearWidget, type Advance } from "./widgets";

let advance: ReturnType<typeof vi.fn<Advance>>;

beforeEach(() => {
  advance = vi.fn<Advance>();
  document.body.replaceChildren();
  // The test engine does not load frames and says so on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function create(widget: WidgetSpec): HTMLElement {
  const element = crearWidget(widget, document, advance);
  document.body.append(element);
  return element;
}

const style = (element: HTMLElement, property: string) => element.style.getPropertyValue(property);

describe("crearWidget", () => {
  it.each([
    ["video", "video", "widget-media"],
    ["imagen", "img", "widget-media"],
    ["web", "iframe", "widget-web"],
    ["texto", "div", "widget-texto"],
    ["reloj", "div", "widget-media"],
  ])("builds a %s widget as <%s> of class %s", (tipo, tag, className) => {
    const element = create({ tipo });
    expect(element.localName).toBe(tag);
    expect([...element.classList]).toEqual(["widget", className]);
  });

  it("places the widget by fractions of its container", () => {
    const element = create({ tipo: "imagen", x: 0.25, y: 0.5, w: 0.5, h: 0.25, z: 3 });
    expect(
      ["left", "top", "width", "height", "z-index"].map((side) => style(element, side)),
    ).toEqual(["25%", "50%", "50%", "25%", "3"]);
  });

  it("leaves missing sides to the style sheet and puts a widget without depth at 0", () => {
    const element = create({ tipo: "web" });
    expect(["left", "top", "width", "height"].map((side) => style(element, side))).toEqual([
      "",
      "",
      "",
      "",
    ]);
    expect(style(element, "z-index")).toBe("0");
  });

  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])("a video widget with silenciado %s plays muted: %s, by itself", (silenciado, muted) => {
    const video = create({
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
  ])("a %s widget plays its local address, else its remote one", (tipo, paths, source) => {
    expect(create({ tipo, ...paths }).getAttribute("src")).toBe(source);
  });

  it.each([
    ["llenar", "cover"],
    ["ajustar", "contain"],
    ["estirar", "fill"],
    ["otro", "contain"],
    [undefined, "contain"],
  ])("fits video and image widgets with ajuste %s as %s", (ajuste, cssFit) => {
    for (const tipo of ["video", "imagen"]) {
      const element = create({ tipo, ...(ajuste === undefined ? {} : { ajuste }) });
      expect(style(element, "object-fit")).toBe(cssFit);
    }
  });

  it("gives an image widget an empty alternative text", () => {
    const image = create({ tipo: "imagen" }) as HTMLImageElement;
    expect(image.getAttribute("alt")).toBe("");
  });

  it("frames a web widget in its sandbox: scripts, forms and pop-ups only", () => {
    const frame = create({ tipo: "web", url: "https://example.com/menu" });
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-popups");
    expect(frame.getAttribute("src")).toBe("https://example.com/menu");
    expect(style(frame, "border")).toContain("none");
  });

  it("gives a web widget without an address an empty source", () => {
    expect(create({ tipo: "web" }).getAttribute("src")).toBe("");
  });

  it("writes a text widget with its defaults: white, left, 5% of the screen height", () => {
    const textWidget = create({ tipo: "texto", texto: "Hola\n  mundo" });
    expect(textWidget.textContent).toBe("Hola\n  mundo");
    expect(style(textWidget, "font-size")).toBe("5vh");
    expect(style(textWidget, "color")).toBe("#ffffff");
    expect(style(textWidget, "text-align")).toBe("left");
    expect(style(textWidget, "justify-content")).toBe("flex-start");
    expect(style(textWidget, "background")).toBe("");
    expect(style(textWidget, "font-weight")).toBe("");
  });

  it("writes a text widget's own size, colours and weight", () => {
    const textWidget = create({
      tipo: "texto",
      texto: "Oferta",
      tamano: 0.1,
      color: "#ff0000",
      colorFondo: "#000080",
      negrita: true,
    });
    expect(style(textWidget, "font-size")).toBe("10vh");
    expect(style(textWidget, "color")).toBe("#ff0000");
    expect(style(textWidget, "background")).toContain("#000080");
    expect(style(textWidget, "font-weight")).toBe("bold");
  });

  it.each([
    ["izquierda", "left", "flex-start"],
    ["centro", "center", "center"],
    ["derecha", "right", "flex-end"],
    ["justificado", "left", "flex-start"],
  ])("aligns text %s as %s, justified %s", (alineacion, text, justification) => {
    const box = create({ tipo: "texto", texto: "x", alineacion });
    expect(style(box, "text-align")).toBe(text);
    expect(style(box, "justify-content")).toBe(justification);
  });

  it("sets outside text as text, never as markup", () => {
    const box = create({ tipo: "texto", texto: "<b onclick=alert(1)>x</b>" });
    expect(box.textContent).toBe("<b onclick=alert(1)>x</b>");
    expect(box.children).toHaveLength(0);
  });

  it.each([
    ["page 3", 3, 3],
    ["the first page, 0", 0, 0],
    ["nothing (null)", null, undefined],
    ["nothing (absent)", undefined, undefined],
  ])("an advance button aimed at %s advances with %s", (_, paginaDestinoOrden, target) => {
    const button = create({
      tipo: "imagen",
      esBotonAvance: true,
      ...(paginaDestinoOrden === undefined ? {} : { paginaDestinoOrden }),
    });
    expect(button.classList.contains("widget-boton-avance")).toBe(true);
    button.click();
    expect(advance.mock.calls).toEqual([[target]]);
  });

  it("a widget that is not a button does not advance", () => {
    const widget = create({ tipo: "texto", texto: "x", paginaDestinoOrden: 2 });
    widget.click();
    expect(widget.classList.contains("widget-boton-avance")).toBe(false);
    expect(advance).not.toHaveBeenCalled();
  });
});
