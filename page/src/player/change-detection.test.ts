import { describe, expect, it } from "vitest";
import {
  SETTING_KEYS,
  withFingerprint,
  queueFingerprint,
  hayCambio,
  hasChangeBetween,
  huellaContenido,
  huellaWidget,
  igualdadEstable,
  requiereReencolar,
  needsRequeueBetween,
  canonicalSerialization,
} from "./change-detection";

describe("igualdadEstable", () => {
  it.each([
    [
      "member order",
      { a: 1, b: { c: [1, { d: 2, e: 3 }], f: null } },
      { b: { f: null, c: [1, { e: 3, d: 2 }] }, a: 1 },
    ],
    ["numbers by value", { n: 1.0, m: -0 }, { n: 1, m: 0 }],
    ["members JSON leaves out", { a: 1, b: undefined }, { a: 1 }],
    ["array holes, which JSON writes as null", [1, , 2], [1, null, 2]],
    ["scalars", "texto", "texto"],
    ["null", null, null],
  ])("holds for values that differ only in %s", (_testCase, a, b) => {
    expect(igualdadEstable(a, b)).toBe(true);
  });

  it.each([
    ["array order", [1, 2], [2, 1]],
    ["array length", [1, 2], [1, 2, 2]],
    ["a number and its digits", { v: 7 }, { v: "7" }],
    ["a boolean and its text", true, "true"],
    ["null and an absent member", { a: null }, {}],
    ["a nested value", { a: { b: [1, { c: 1 }] } }, { a: { b: [1, { c: 2 }] } }],
    ["a member name", { a: 1 }, { A: 1 }],
    ["an object and an array", {}, []],
  ])("fails for values that differ in %s", (_testCase, a, b) => {
    expect(igualdadEstable(a, b)).toBe(false);
  });

  it("writes members in ascending UTF-16 order, numeric names included", () => {
    expect(canonicalSerialization({ b: 1, a: [true, null, "x"], "10": 3, "9": 4, Z: {} })).toBe(
      '{"10":3,"9":4,"Z":{},"a":[true,null,"x"],"b":1}',
    );
  });
});

describe("huellaWidget", () => {
  const widget = {
    tipo: "video",
    z: 3,
    x: 0.1,
    y: 0.2,
    w: 0.5,
    h: 0.25,
    ajuste: "llenar",
    silenciado: true,
    media: { mulUuid: "m1", bucket: "b", path: "p", key: "k" },
    texto: "hola",
    tamano: 0.05,
    color: "#fff",
    colorFondo: "#000",
    negrita: false,
    alineacion: "centro",
    url: "https://x.test",
    esBotonAvance: true,
    paginaDestinoOrden: 2,
  };

  it("joins the fifteen values in order", () => {
    expect(huellaWidget(widget)).toBe(
      "video:3:0.1:0.2:0.5:0.25:llenar:true:m1:hola:0.05:#fff:#000:false:centro",
    );
  });

  it.each([
    ["absent", {}],
    [
      "null",
      Object.fromEntries(
        ["tipo", "z", "x", "y", "w", "h", "ajuste", "silenciado", "media", "texto", "tamano"]
          .concat(["color", "colorFondo", "negrita", "alineacion"])
          .map((key) => [key, null]),
      ),
    ],
    ["null inside media", { media: { mulUuid: null } }],
  ])("writes %s values as empty text", (_testCase, empty) => {
    expect(huellaWidget(empty)).toBe("::::::::::::::");
  });

  it.each([
    [1e21, "1e+21"],
    [0.1 + 0.2, "0.30000000000000004"],
    [-0, "0"],
    [5.0, "5"],
  ])("writes the number %d as JSON does (%s)", (number, text) => {
    expect(huellaWidget({ z: number })).toBe(`:${text}:::::::::::::`);
  });

  it.each([
    ["url", { url: "https://otra.test" }],
    ["esBotonAvance", { esBotonAvance: false }],
    ["paginaDestinoOrden", { paginaDestinoOrden: null }],
    ["the media's address", { media: { mulUuid: "m1", bucket: "otro", path: "q", key: "j" } }],
  ])("ignores %s", (_testCase, change) => {
    expect(huellaWidget({ ...widget, ...change })).toBe(huellaWidget(widget));
  });
});

describe("huellaContenido", () => {
  it("writes a playlist as its head and its items sorted by orden", () => {
    expect(
      huellaContenido({
        origen: "panel",
        tipo: "lista",
        items: [
          { mulUuid: "b", orden: 2, duracionSeg: 5, nombre: "B", tipo: "video", bucket: "x" },
          { mulUuid: "a", orden: 1, duracionSeg: null },
          { orden: 1.5 },
        ],
        paginas: [{ orden: 0 }],
        brillo: 80,
      }),
    ).toBe("panel|lista|a:1:null|undefined:1.5:undefined|b:2:5");
  });

  it("writes a scene as its head and its pages sorted by orden, widgets sorted by z", () => {
    expect(
      huellaContenido({
        origen: null,
        tipo: "escenario",
        items: [{ mulUuid: "ignorado", orden: 0 }],
        paginas: [
          {
            orden: 1,
            duracionSeg: 8,
            colorFondo: "#111",
            avanceManual: true,
            widgets: [
              { tipo: "texto", z: 2, texto: "arriba" },
              { tipo: "imagen", z: 1, media: { mulUuid: "m" } },
            ],
          },
          { orden: 0, colorFondo: null, widgets: null },
        ],
      }),
    ).toBe(
      "|escenario|0:undefined:null||1:8:#111|imagen:1:::::::m::::::;texto:2::::::::arriba:::::",
    );
  });

  it.each([
    ["absent", {}, "||"],
    ["null", { origen: null, tipo: null, items: null }, "||"],
    ["not a record", null, "||"],
  ])("writes an %s head and list as empty text", (_testCase, response, fingerprint) => {
    expect(huellaContenido(response)).toBe(fingerprint);
  });

  it("keeps the array order of entries with equal keys, and puts unnumbered ones last", () => {
    expect(
      huellaContenido({
        items: [
          { mulUuid: "x", orden: 1 },
          { mulUuid: "sin" },
          { mulUuid: "y", orden: 1 },
          { mulUuid: "z", orden: 0 },
        ],
      }),
    ).toBe("||z:0:undefined|x:1:undefined|y:1:undefined|sin:undefined:undefined");
    expect(
      huellaContenido({
        tipo: "escenario",
        paginas: [
          {
            orden: 0,
            widgets: [
              { tipo: "b", z: 0 },
              { tipo: "a", z: 0 },
            ],
          },
        ],
      }),
    ).toBe("|escenario|0:undefined:undefined|b:0:::::::::::::;a:0:::::::::::::");
  });

  it.each([
    ["pages that are a number", { tipo: "escenario", paginas: 5 }],
    ["pages that are a record", { tipo: "escenario", paginas: {} }],
    ["widgets that are a text", { tipo: "escenario", paginas: [{ orden: 0, widgets: "x" }] }],
    ["a null page", { tipo: "escenario", paginas: [null] }],
    ["a null widget", { tipo: "escenario", paginas: [{ orden: 0, widgets: [null] }] }],
    ["items that are a record", { items: { a: 1 } }],
    ["a null item", { items: [{ orden: 0 }, null] }],
  ])("fails for %s", (_testCase, response) => {
    expect(() => huellaContenido(response)).toThrow(TypeError);
  });

  it("ignores the list the answer's tipo does not use", () => {
    expect(huellaContenido({ tipo: "escenario", items: 5 })).toBe("|escenario|");
    expect(huellaContenido({ paginas: 5 })).toBe("||");
  });
});

describe("hayCambio and requiereReencolar", () => {
  const list = {
    version: 7,
    origen: "panel",
    items: [
      { mulUuid: "a", nombre: "A", orden: 0, duracionSeg: 10 },
      { mulUuid: "b", nombre: "B", orden: 1, duracionSeg: 10 },
    ],
    orientacion: "horizontal",
    brillo: 80,
    apagado: false,
    extra: 1,
  };
  const { version: _version, ...listWithoutVersion } = list;
  const scene = {
    version: 7,
    tipo: "escenario",
    paginas: [
      {
        orden: 0,
        avanceManual: false,
        widgets: [
          { tipo: "web", z: 0, url: "https://a.test" },
          { tipo: "texto", z: 1, texto: "hola" },
        ],
      },
    ],
  };
  const withItems = (items: object[]) => ({ ...list, items });
  const withWidget = (change: object) => ({
    ...scene,
    paginas: [
      {
        ...scene.paginas[0],
        widgets: [{ ...scene.paginas[0]!.widgets[0], ...change }, scene.paginas[0]!.widgets[1]],
      },
    ],
  });

  it.each([
    ["versions 7 and 8, same content", list, { ...list, version: 8 }, true, true],
    ["versions 7 and the text 7", list, { ...list, version: "7" }, true, true],
    [
      "equal versions, an item's duracionSeg",
      list,
      withItems([list.items[0]!, { ...list.items[1]!, duracionSeg: 20 }]),
      true,
      true,
    ],
    ["equal versions, brillo 80 then 60", list, { ...list, brillo: 60 }, true, false],
    [
      "equal versions, a setting from absent to null",
      list,
      { ...list, transicion: null },
      true,
      false,
    ],
    ["equal versions, the origin", list, { ...list, origen: "otro" }, true, true],
    ["equal versions, a widget's texto", scene, withWidget({ texto: "chau" }), true, true],
    [
      "equal versions, only an item's nombre",
      list,
      withItems([{ ...list.items[0]!, nombre: "Z" }, list.items[1]!]),
      false,
      null,
    ],
    ["equal versions, only a member outside everything", list, { ...list, extra: 2 }, false, null],
    [
      "equal versions, items reordered keeping orden",
      list,
      withItems([list.items[1]!, list.items[0]!]),
      false,
      null,
    ],
    [
      "equal versions, only a web widget's url",
      scene,
      withWidget({ url: "https://b.test" }),
      false,
      null,
    ],
    [
      "equal versions, only a page's avanceManual",
      scene,
      { ...scene, paginas: [{ ...scene.paginas[0], avanceManual: true }] },
      false,
      null,
    ],
    [
      "both versions null, only a nombre",
      { ...list, version: null },
      { ...withItems([{ ...list.items[0]!, nombre: "Z" }, list.items[1]!]), version: null },
      false,
      null,
    ],
    ["one side gains a version, nothing else", listWithoutVersion, list, true, false],
    [
      "no versions, only member order",
      listWithoutVersion,
      Object.fromEntries(Object.entries(listWithoutVersion).reverse()),
      false,
      null,
    ],
    [
      "no versions, items reordered keeping orden",
      listWithoutVersion,
      { ...listWithoutVersion, items: [list.items[1], list.items[0]] },
      true,
      false,
    ],
    [
      "no versions, an item's nombre",
      listWithoutVersion,
      { ...listWithoutVersion, items: [{ ...list.items[0], nombre: "Z" }, list.items[1]] },
      true,
      false,
    ],
    [
      "no versions, a widget-free setting",
      listWithoutVersion,
      { ...listWithoutVersion, brillo: 60 },
      true,
      false,
    ],
    [
      "no versions, an item's duracionSeg",
      listWithoutVersion,
      { ...listWithoutVersion, items: [list.items[0], { ...list.items[1], duracionSeg: 20 }] },
      true,
      true,
    ],
    ["non-record answers", null, { items: [] }, true, false],
  ])("%s", (_testCase, previous, latest, changes, requeues) => {
    expect(hayCambio(previous, latest)).toBe(changes);
    expect(hasChangeBetween(withFingerprint(previous), withFingerprint(latest))).toBe(changes);
    if (requeues !== null) {
      expect(requiereReencolar(previous, latest)).toBe(requeues);
      expect(needsRequeueBetween(withFingerprint(previous), withFingerprint(latest))).toBe(
        requeues,
      );
    }
  });

  it.each(SETTING_KEYS.map((key) => [key]))("counts %s as a display setting", (key) => {
    const latest = { ...list, [key]: "otro valor" };
    expect(hayCambio(list, latest)).toBe(true);
    expect(requiereReencolar(list, latest)).toBe(false);
  });

  it("decides a change without versions without fingerprinting", () => {
    const broken = { tipo: "escenario", paginas: 5 };
    expect(hayCambio(broken, broken)).toBe(false);
    expect(() => hayCambio({ ...broken, version: 1 }, { ...broken, version: 1 })).toThrow(
      TypeError,
    );
  });
});

describe("queueFingerprint", () => {
  const base = {
    version: 3,
    items: [
      { mulUuid: "a", orden: 0 },
      { mulUuid: "b", orden: 1 },
    ],
  };

  it.each<[string, unknown, boolean]>([
    ["the same answer with its members in another order", { items: base.items, version: 3 }, true],
    [
      "only the brightness and the switch-off changed",
      { ...base, brillo: 40, apagado: true },
      true,
    ],
    [
      "only an item's name changed",
      { ...base, items: [{ ...base.items[0], nombre: "x" }, base.items[1]] },
      true,
    ],
    ["another version", { ...base, version: 4 }, false],
    ["the version as a text", { ...base, version: "3" }, false],
    ["no version", { items: base.items }, false],
    ["another item", { ...base, items: [base.items[0], { mulUuid: "c", orden: 1 }] }, false],
    [
      "another duration",
      { ...base, items: [{ ...base.items[0], duracionSeg: 5 }, base.items[1]] },
      false,
    ],
  ])("%s: the same content is %s", (_, other, same) => {
    expect(queueFingerprint(other) === queueFingerprint(base)).toBe(same);
  });

  it("tells apart answers too malformed to fingerprint", () => {
    const odd = (paginas: unknown) => ({ version: 1, tipo: "escenario", paginas });
    expect(queueFingerprint(odd("x"))).not.toBe(queueFingerprint(odd("y")));
  });
});
