import { describe, expect, it } from "vitest";
import {
  DEFAULT_VIEW_SETTINGS,
  archivosDeEntrada,
  s3Address,
  isPageEntry,
  isContentError,
  normalizarContenido,
  mediaPaths,
  tipoMime,
  widgetsConMediaDistinta,
  type S3Config,
  type PageEntry,
  type QueueItem,
  type ContentResponse,
} from "./content-model";

const AWS: S3Config = {
  s3Endpoint: "https://s3.us-east-1.amazonaws.com",
  defaultBucket: "quorvia-produccion",
};
const LOCAL: S3Config = {
  s3Endpoint: "http://localhost:4001",
  defaultBucket: "quorvia-produccion",
};

function pageOf(response: ContentResponse, indice = 0): PageEntry {
  const entry = normalizarContenido(response, AWS).items[indice];
  if (!entry || !isPageEntry(entry)) throw new Error("no es una página");
  return entry;
}

function failure(accion: () => unknown): unknown {
  try {
    accion();
  } catch (error: unknown) {
    return error;
  }
  throw new Error("no falló");
}

describe("s3Address", () => {
  it.each([
    ["abc/def", "video final", "/abc%2Fdef/video%20final"],
    ["AZaz09", "-_.!~*'()", "/AZaz09/-_.!~*'()"],
    ["a+b=c&d", "?#%:@,;$", "/a%2Bb%3Dc%26d/%3F%23%25%3A%40%2C%3B%24"],
    ["año", "€😀", "/a%C3%B1o/%E2%82%AC%F0%9F%98%80"],
    ["", "", "//"],
    // An unpaired surrogate is written as U+FFFD instead of failing.
    ["\ud800x", "y\udc00", "/%EF%BF%BDx/y%EF%BF%BD"],
  ])("encodes path %j and key %j as the address path %s", (path, key, address) => {
    expect(s3Address("cubo", path, key, AWS)).toBe(
      `https://cubo.s3.us-east-1.amazonaws.com${address}`,
    );
  });

  it.each([
    [AWS, "https://cubo.s3.us-east-1.amazonaws.com/p/k"],
    [LOCAL, "http://cubo.localhost:4001/p/k"],
    [{ ...LOCAL, s3Endpoint: "http://localhost:4001/" }, "http://cubo.localhost:4001/p/k"],
  ])("puts the bucket before the host of endpoint %o", (config, address) => {
    expect(s3Address("cubo", "p", "k", config)).toBe(address);
  });
});

describe("mediaPaths", () => {
  const BY_DEFAULT = {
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
    ["an empty bucket", { bucket: "", path: "p", key: "k" }, BY_DEFAULT],
    ["a null bucket", { bucket: null, path: "p", key: "k" }, BY_DEFAULT],
    ["no bucket", { path: "p", key: "k" }, BY_DEFAULT],
  ])("with %s", (_testCase, reference, paths) => {
    expect(mediaPaths(reference, AWS)).toStrictEqual(paths);
  });

  it("takes the default bucket from the configuration", () => {
    expect(
      mediaPaths({ bucket: "otro", path: "p", key: "k" }, { ...LOCAL, defaultBucket: "d" }),
    ).toStrictEqual({
      ruta: "http://otro.localhost:4001/p/k",
      rutaRespaldo: "http://d.localhost:4001/p/k",
      bucket: "otro",
    });
  });

  it("still gives an address to a reference without path or key", () => {
    expect(mediaPaths({}, LOCAL).ruta).toBe("http://quorvia-produccion.localhost:4001//");
  });
});

describe("normalizarContenido", () => {
  it("builds one media entry per item, in array order, with addresses and without orden", () => {
    const result = normalizarContenido(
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

    expect(result.items).toStrictEqual([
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
    expect(result.versionRecibida).toBe(3);
  });

  it("builds page entries in array order, with ids from orden and widgets copied", () => {
    const result = normalizarContenido(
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

    expect(result.items.map((entry) => entry.id)).toEqual(["pagina-2", "pagina-0", "pagina-1"]);
    expect(result.items[0]).toStrictEqual({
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
    expect(result.items[1]).toStrictEqual({
      tipo: "escenario_pagina",
      id: "pagina-0",
      orden: 0,
      widgets: [],
    });
    expect((result.items[2] as PageEntry).widgets).toEqual([]);
  });

  it("gives a widget media without a bucket no fallback address", () => {
    const page = pageOf({
      paginas: [
        { orden: 0, widgets: [{ tipo: "video", media: { mulUuid: "m", path: "p", key: "k" } }] },
      ],
    });
    expect(page.widgets[0]).toStrictEqual({
      tipo: "video",
      mediaId: "m",
      ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/p/k",
    });
  });

  it("plays the items when the answer has both items and pages, whatever its tipo", () => {
    const result = normalizarContenido(
      {
        tipo: "escenario",
        items: [{ mulUuid: "a", tipo: "video", path: "p", key: "k" }],
        paginas: [{ orden: 0 }],
      },
      AWS,
    );
    expect(result.items.map((entry) => entry.id)).toEqual(["a"]);
  });

  it.each([{}, "texto", 5, null])("reads items %j, which is no array, as empty", (items) => {
    const result = normalizarContenido({ items, paginas: [{ orden: 0 }] }, AWS);
    expect(result.items.map((entry) => entry.id)).toEqual(["pagina-0"]);
  });

  it.each([{}, "texto", 5, null, undefined])(
    "reads paginas %j, which is no array, as empty",
    (paginas) => {
      expect(normalizarContenido({ items: [], paginas }, AWS).items).toEqual([]);
    },
  );

  it.each([
    ["defaults for absent members", {}, DEFAULT_VIEW_SETTINGS],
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
      DEFAULT_VIEW_SETTINGS,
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
        ...DEFAULT_VIEW_SETTINGS,
        transicionMs: 600,
        orientacion: "horizontal",
        modoAjuste: "estirar",
      },
    ],
    [
      "defaults for values of the wrong type",
      { transicion: 3, transicionMs: "800", mostrarBadgeConexion: "true" },
      DEFAULT_VIEW_SETTINGS,
    ],
  ])("takes display settings: %s", (_testCase, response, settings) => {
    const {
      items: _items,
      versionRecibida: _version,
      ...read
    } = normalizarContenido(response, AWS);
    expect(read).toStrictEqual({ ...settings });
  });

  it.each([
    [7, 7],
    ["7", "7"],
    [null, null],
  ])("keeps version %j as received", (version, received) => {
    const result = normalizarContenido({ version }, AWS);
    expect("versionRecibida" in result).toBe(true);
    expect(result.versionRecibida).toBe(received);
  });

  it.each([null, undefined, 5, "texto", [], [{ items: [1] }], {}])(
    "turns the answer %j into an empty queue with default settings and no version",
    (response) => {
      expect(normalizarContenido(response, AWS)).toStrictEqual({
        items: [],
        ...DEFAULT_VIEW_SETTINGS,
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
  ])("fails the whole answer for a null element in place of %s", (_testCase, response, where) => {
    const error = failure(() => normalizarContenido(response, AWS));
    expect(isContentError(error)).toBe(true);
    expect(error).toStrictEqual({
      tipo: "contenido_invalido",
      mensaje: `Elemento nulo en ${where}`,
    });
  });

  it("reads other odd elements as records without members, and odd members as absent", () => {
    const result = normalizarContenido(
      {
        items: [
          5,
          { mulUuid: 12, nombre: {}, tipo: ["video"], path: 3, key: true, duracionSeg: "9" },
        ],
      },
      LOCAL,
    );
    expect(result.items).toStrictEqual([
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
    const response = { items: [{ mulUuid: "a", path: "p", key: "k" }] };
    const first = normalizarContenido(response, AWS);
    (first.items[0] as { rutaLocal?: string }).rutaLocal = "blob:x";
    expect(normalizarContenido(response, AWS).items[0]).not.toHaveProperty("rutaLocal");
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
  ])("gives a media entry its single file %s", (_testCase, extra, file) => {
    const [entry] = normalizarContenido(
      { items: [{ mulUuid: "u", tipo: "audio", path: "p", key: "k", ...extra }] },
      AWS,
    ).items as [QueueItem];
    expect(archivosDeEntrada(entry)).toStrictEqual([file]);
  });

  it("gives a page one file per distinct media id, in widget order", () => {
    const page = pageOf({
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

    expect(widgetsConMediaDistinta(page)).toEqual([page.widgets[1], page.widgets[2]]);
    expect(widgetsConMediaDistinta(page)[0]).toBe(page.widgets[1]);
    const files = archivosDeEntrada(page);
    expect(files).toStrictEqual([
      {
        id: "A",
        ruta: "https://otro.s3.us-east-1.amazonaws.com/a/1",
        rutaRespaldo: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/a/1",
        tipo: "imagen",
      },
      { id: "B", ruta: "https://quorvia-produccion.s3.us-east-1.amazonaws.com/b/2", tipo: "video" },
    ]);
    expect(files.map((file) => tipoMime(file.tipo))).toEqual(["image/jpeg", "video/mp4"]);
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
  ])("gives a page with %s no files", (_testCase, widgets) => {
    expect(archivosDeEntrada(pageOf({ paginas: [{ orden: 0, widgets }] }))).toEqual([]);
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
