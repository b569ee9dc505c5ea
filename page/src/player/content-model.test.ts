import { describe, expect, it } from "vitest";
import {
  AJUSTES_POR_DEFECTO,
  archivosDeEntrada,
  direccionS3,
  esEntradaPagina,
  esErrorContenido,
  normalizarContenido,
  rutasDeMedia,
  tipoMime,
  widgetsConMediaDistinta,
  type ConfigS3,
  type EntradaPagina,
  type QueueItem,
  type RespuestaContenido,
} from "./content-model";

const AWS: ConfigS3 = {
  s3Endpoint: "https://s3.us-east-1.amazonaws.com",
  defaultBucket: "quorvia-produccion",
};
const LOCAL: ConfigS3 = {
  s3Endpoint: "http://localhost:4001",
  defaultBucket: "quorvia-produccion",
};

function paginaDe(respuesta: RespuestaContenido, indice = 0): EntradaPagina {
  const entrada = normalizarContenido(respuesta, AWS).items[indice];
  if (!entrada || !esEntradaPagina(entrada)) throw new Error("no es una página");
  return entrada;
}

function fallo(accion: () => unknown): unknown {
  try {
    accion();
  } catch (error: unknown) {
    return error;
  }
  throw new Error("no falló");
}

describe("direccionS3", () => {
  it.each([
    ["abc/def", "video final", "/abc%2Fdef/video%20final"],
    ["AZaz09", "-_.!~*'()", "/AZaz09/-_.!~*'()"],
    ["a+b=c&d", "?#%:@,;$", "/a%2Bb%3Dc%26d/%3F%23%25%3A%40%2C%3B%24"],
    ["año", "€😀", "/a%C3%B1o/%E2%82%AC%F0%9F%98%80"],
    ["", "", "//"],
    // An unpaired surrogate is written as U+FFFD instead of failing.
    ["\ud800x", "y\udc00", "/%EF%BF%BDx/y%EF%BF%BD"],
  ])("encodes path %j and key %j as the address path %s", (path, key, direccion) => {
    expect(direccionS3("cubo", path, key, AWS)).toBe(
      `https://cubo.s3.us-east-1.amazonaws.com${direccion}`,
    );
  });

  it.each([
    [AWS, "https://cubo.s3.us-east-1.amazonaws.com/p/k"],
    [LOCAL, "http://cubo.localhost:4001/p/k"],
    [{ ...LOCAL, s3Endpoint: "http://localhost:4001/" }, "http://cubo.localhost:4001/p/k"],
  ])("puts the bucket before the host of endpoint %o", (config, direccion) => {
    expect(direccionS3("cubo", "p", "k", config)).toBe(direccion);
  });
});

describe("rutasDeMedia", () => {
  const EN_DEFECTO = {
    ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
    bucket: "quorvia-produccion",
  };

  it.each([
    [
      "another bucket",
      { bucket: "otro", path: "p", key: "k" },
      {
        ruta: "https://otro.s3.us-east-1.amazonaws.com/p/k",
        rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        bucket: "otro",
      },
    ],
    [
      "the default bucket by name",
      { bucket: "quorvia-produccion", path: "p", key: "k" },
      {
        ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        bucket: "quorvia-produccion",
      },
    ],
    ["an empty bucket", { bucket: "", path: "p", key: "k" }, EN_DEFECTO],
    ["a null bucket", { bucket: null, path: "p", key: "k" }, EN_DEFECTO],
    ["no bucket", { path: "p", key: "k" }, EN_DEFECTO],
  ])("with %s", (_caso, referencia, rutas) => {
    expect(rutasDeMedia(referencia, AWS)).toStrictEqual(rutas);
  });

  it("takes the default bucket from the configuration", () => {
    expect(
      rutasDeMedia({ bucket: "otro", path: "p", key: "k" }, { ...LOCAL, defaultBucket: "d" }),
    ).toStrictEqual({
      ruta: "http://otro.localhost:4001/p/k",
      rutaRespaldo: "http://d.localhost:4001/p/k",
      bucket: "otro",
    });
  });

  it("still gives an address to a reference without path or key", () => {
    expect(rutasDeMedia({}, LOCAL).ruta).toBe("http://quorvia-produccion.localhost:4001//");
  });
});

describe("normalizarContenido", () => {
  it("builds one media entry per item, in array order, with addresses and without orden", () => {
    const resultado = normalizarContenido(
      {
        version: 3,
        items: [
          {
            mulUuid: "u2",
            nombre: "Segundo",
            tipo: "video",
            bucket: "otro",
            path: "abc/def",
            key: "video final",
            duracionSeg: 0,
            orden: 5,
          },
          { mulUuid: "u1", nombre: "Primero", tipo: "imagen", path: "p", key: "k", orden: 1 },
        ],
      },
      AWS,
    );

    expect(resultado.items).toStrictEqual([
      {
        id: "u2",
        nombre: "Segundo",
        tipo: "video",
        ruta: "https://otro.s3.us-east-1.amazonaws.com/abc%2Fdef/video%20final",
        rutaRespaldo:
          "https://quorvia-produccion.s3.us-east-1.amazonaws.com/abc%2Fdef/video%20final",
        bucket: "otro",
        path: "abc/def",
        key: "video final",
        duracionSeg: 0,
      },
      {
        id: "u1",
        nombre: "Primero",
        tipo: "imagen",
        ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        bucket: "quorvia-produccion",
        path: "p",
        key: "k",
      },
    ]);
    expect(resultado.versionRecibida).toBe(3);
  });

  it("builds page entries in array order, with ids from orden and widgets copied", () => {
    const resultado = normalizarContenido(
      {
        tipo: "escenario",
        items: [],
        paginas: [
          {
            orden: 2,
            duracionSeg: 15,
            colorFondo: "#123",
            avanceManual: true,
            widgets: [
              {
                tipo: "imagen",
                z: 1,
                x: 0,
                y: 0.5,
                w: 1,
                h: 0.5,
                ajuste: "ajustar",
                silenciado: false,
                media: { mulUuid: "m1", bucket: "otro", path: "p", key: "k" },
                url: "https://ejemplo.test",
                esBotonAvance: true,
                paginaDestinoOrden: null,
                colorFondo: "red",
              },
              {
                tipo: "texto",
                texto: "Hola",
                tamano: 0.05,
                color: "white",
                negrita: true,
                alineacion: "centro",
                paginaDestinoOrden: 0,
              },
            ],
          },
          { orden: 0 },
          { orden: 1, widgets: null },
        ],
      },
      AWS,
    );

    expect(resultado.items.map((entrada) => entrada.id)).toEqual([
      "pagina-2",
      "pagina-0",
      "pagina-1",
    ]);
    expect(resultado.items[0]).toStrictEqual({
      tipo: "escenario_pagina",
      id: "pagina-2",
      orden: 2,
      duracionSeg: 15,
      colorFondo: "#123",
      avanceManual: true,
      widgets: [
        {
          tipo: "imagen",
          z: 1,
          x: 0,
          y: 0.5,
          w: 1,
          h: 0.5,
          ajuste: "ajustar",
          silenciado: false,
          url: "https://ejemplo.test",
          esBotonAvance: true,
          paginaDestinoOrden: null,
          colorFondo: "red",
          mediaId: "m1",
          ruta: "https://otro.s3.us-east-1.amazonaws.com/p/k",
          rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        },
        {
          tipo: "texto",
          texto: "Hola",
          tamano: 0.05,
          color: "white",
          negrita: true,
          alineacion: "centro",
          paginaDestinoOrden: 0,
        },
      ],
    });
    expect(resultado.items[1]).toStrictEqual({
      tipo: "escenario_pagina",
      id: "pagina-0",
      orden: 0,
      widgets: [],
    });
    expect((resultado.items[2] as EntradaPagina).widgets).toEqual([]);
  });

  it("gives a widget media without a bucket no fallback address", () => {
    const pagina = paginaDe({
      paginas: [
        { orden: 0, widgets: [{ tipo: "video", media: { mulUuid: "m", path: "p", key: "k" } }] },
      ],
    });
    expect(pagina.widgets[0]).toStrictEqual({
      tipo: "video",
      mediaId: "m",
      ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
    });
  });

  it("plays the items when the answer has both items and pages, whatever its tipo", () => {
    const resultado = normalizarContenido(
      {
        tipo: "escenario",
        items: [{ mulUuid: "a", tipo: "video", path: "p", key: "k" }],
        paginas: [{ orden: 0 }],
      },
      AWS,
    );
    expect(resultado.items.map((entrada) => entrada.id)).toEqual(["a"]);
  });

  it.each([{}, "texto", 5, null])("reads items %j, which is no array, as empty", (items) => {
    const resultado = normalizarContenido({ items, paginas: [{ orden: 0 }] }, AWS);
    expect(resultado.items.map((entrada) => entrada.id)).toEqual(["pagina-0"]);
  });

  it.each([{}, "texto", 5, null, undefined])(
    "reads paginas %j, which is no array, as empty",
    (paginas) => {
      expect(normalizarContenido({ items: [], paginas }, AWS).items).toEqual([]);
    },
  );

  it.each([
    ["defaults for absent members", {}, AJUSTES_POR_DEFECTO],
    [
      "defaults for null members",
      {
        transicion: null,
        transicionMs: null,
        orientacion: null,
        modoAjuste: null,
        mostrarBadgeConexion: null,
        mostrarBadgeVersion: null,
      },
      AJUSTES_POR_DEFECTO,
    ],
    [
      "the answer's values when present",
      {
        transicion: "zoom",
        transicionMs: 0,
        orientacion: "vertical_90",
        modoAjuste: "ajustar",
        mostrarBadgeConexion: true,
        mostrarBadgeVersion: true,
      },
      {
        transicion: "zoom",
        transicionMs: 0,
        orientacion: "vertical_90",
        modoAjuste: "ajustar",
        mostrarBadgeConexion: true,
        mostrarBadgeVersion: true,
      },
    ],
    [
      "a mix of null, absent and present",
      { transicionMs: null, modoAjuste: "estirar" },
      {
        ...AJUSTES_POR_DEFECTO,
        transicionMs: 600,
        orientacion: "horizontal",
        modoAjuste: "estirar",
      },
    ],
    [
      "defaults for values of the wrong type",
      { transicion: 3, transicionMs: "800", mostrarBadgeConexion: "true" },
      AJUSTES_POR_DEFECTO,
    ],
  ])("takes display settings: %s", (_caso, respuesta, ajustes) => {
    const {
      items: _items,
      versionRecibida: _version,
      ...leidos
    } = normalizarContenido(respuesta, AWS);
    expect(leidos).toStrictEqual({ ...ajustes });
  });

  it.each([
    [7, 7],
    ["7", "7"],
    [null, null],
  ])("keeps version %j as received", (version, recibida) => {
    const resultado = normalizarContenido({ version }, AWS);
    expect("versionRecibida" in resultado).toBe(true);
    expect(resultado.versionRecibida).toBe(recibida);
  });

  it.each([null, undefined, 5, "texto", [], [{ items: [1] }], {}])(
    "turns the answer %j into an empty queue with default settings and no version",
    (respuesta) => {
      expect(normalizarContenido(respuesta, AWS)).toStrictEqual({
        items: [],
        ...AJUSTES_POR_DEFECTO,
      });
    },
  );

  it.each([
    ["an item", { items: [{ mulUuid: "a" }, null] }, "items[1]"],
    ["a page", { paginas: [{ orden: 0 }, null] }, "paginas[1]"],
    [
      "a widget",
      { paginas: [{ orden: 0 }, { orden: 1, widgets: [{ tipo: "texto" }, null] }] },
      "paginas[1].widgets[1]",
    ],
  ])("fails the whole answer for a null element in place of %s", (_caso, respuesta, donde) => {
    const error = fallo(() => normalizarContenido(respuesta, AWS));
    expect(esErrorContenido(error)).toBe(true);
    expect(error).toStrictEqual({
      tipo: "contenido_invalido",
      mensaje: `Elemento nulo en ${donde}`,
    });
  });

  it("reads other odd elements as records without members, and odd members as absent", () => {
    const resultado = normalizarContenido(
      {
        items: [
          5,
          { mulUuid: 12, nombre: {}, tipo: ["video"], path: 3, key: true, duracionSeg: "9" },
        ],
      },
      LOCAL,
    );
    expect(resultado.items).toStrictEqual([
      {
        id: "",
        nombre: "",
        tipo: "",
        ruta: "http://quorvia-produccion.localhost:4001//",
        bucket: "quorvia-produccion",
        path: "",
        key: "",
      },
      {
        id: "12",
        nombre: "",
        tipo: "",
        ruta: "http://quorvia-produccion.localhost:4001/3/true",
        bucket: "quorvia-produccion",
        path: "3",
        key: "true",
      },
    ]);
  });

  it("creates fresh entries on every call", () => {
    const respuesta = { items: [{ mulUuid: "a", path: "p", key: "k" }] };
    const primera = normalizarContenido(respuesta, AWS);
    (primera.items[0] as { rutaLocal?: string }).rutaLocal = "blob:x";
    expect(normalizarContenido(respuesta, AWS).items[0]).not.toHaveProperty("rutaLocal");
  });
});

describe("archivosDeEntrada and widgetsConMediaDistinta", () => {
  it.each([
    [
      "with a fallback",
      { bucket: "otro" },
      {
        id: "u",
        ruta: "https://otro.s3.us-east-1.amazonaws.com/p/k",
        rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
        tipo: "audio",
      },
    ],
    [
      "without a fallback",
      {},
      { id: "u", ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k", tipo: "audio" },
    ],
  ])("gives a media entry its single file %s", (_caso, extra, archivo) => {
    const [entrada] = normalizarContenido(
      { items: [{ mulUuid: "u", tipo: "audio", path: "p", key: "k", ...extra }] },
      AWS,
    ).items as [QueueItem];
    expect(archivosDeEntrada(entrada)).toStrictEqual([archivo]);
  });

  it("gives a page one file per distinct media id, in widget order", () => {
    const pagina = paginaDe({
      paginas: [
        {
          orden: 0,
          widgets: [
            { tipo: "texto", texto: "t" },
            { tipo: "imagen", z: 1, media: { mulUuid: "A", bucket: "otro", path: "a", key: "1" } },
            { tipo: "video", z: 2, media: { mulUuid: "B", path: "b", key: "2" } },
            { tipo: "imagen", z: 3, media: { mulUuid: "A", path: "a", key: "1" } },
          ],
        },
      ],
    });

    expect(widgetsConMediaDistinta(pagina)).toEqual([pagina.widgets[1], pagina.widgets[2]]);
    expect(widgetsConMediaDistinta(pagina)[0]).toBe(pagina.widgets[1]);
    const archivos = archivosDeEntrada(pagina);
    expect(archivos).toStrictEqual([
      {
        id: "A",
        ruta: "https://otro.s3.us-east-1.amazonaws.com/a/1",
        rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/a/1",
        tipo: "imagen",
      },
      { id: "B", ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/b/2", tipo: "video" },
    ]);
    expect(archivos.map((archivo) => tipoMime(archivo.tipo))).toEqual(["image/jpeg", "video/mp4"]);
  });

  it.each([
    [
      "text and web widgets",
      [
        { tipo: "texto", texto: "t" },
        { tipo: "web", url: "https://x.test" },
      ],
    ],
    ["media without an id", [{ tipo: "imagen", media: { path: "p", key: "k" } }]],
    ["null media", [{ tipo: "imagen", media: null }]],
    ["no widgets", []],
  ])("gives a page with %s no files", (_caso, widgets) => {
    expect(archivosDeEntrada(paginaDe({ paginas: [{ orden: 0, widgets }] }))).toEqual([]);
  });
});

describe("tipoMime", () => {
  it.each([
    ["video", "video/mp4"],
    ["audio", "audio/mpeg"],
    ["html", "text/html"],
    ["url", "text/html"],
    ["imagen", "image/jpeg"],
    ["texto", "image/jpeg"],
    ["", "image/jpeg"],
    ["VIDEO", "image/jpeg"],
  ])("labels %j as %s", (tipo, mime) => {
    expect(tipoMime(tipo)).toBe(mime);
  });
});
