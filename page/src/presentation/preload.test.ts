import { describe, expect, it } from "vitest";
import type { PageEntry, QueueItem } from "../player/content-model";
import { preloadOf } from "./preload";
import { item } from "./testing/presentation-fixture";

const LOCAL = "blob:quorvia://localhost/1";

const page: PageEntry = {
  tipo: "escenario_pagina",
  id: "p",
  orden: 0,
  widgets: [{ tipo: "imagen", mediaId: "m", ruta: "https://medios.example/m", rutaLocal: LOCAL }],
};

describe("preloadOf", () => {
  it.each<[string, QueueItem | null, ReturnType<typeof preloadOf>]>([
    [
      "a video from its local URL",
      item("video", "v", { rutaLocal: LOCAL }),
      { element: "video", url: LOCAL },
    ],
    ["an image", item("imagen", "i", { rutaLocal: LOCAL }), { element: "imagen", url: LOCAL }],
    [
      "any other type, shown as an image",
      item("gif", "g", { rutaLocal: LOCAL }),
      { element: "imagen", url: LOCAL },
    ],
    [
      "a video without a local URL: nothing, it would be downloaded again",
      item("video", "v"),
      null,
    ],
    ["an empty local URL", item("imagen", "i", { rutaLocal: "" }), null],
    ["audio", item("audio", "a", { rutaLocal: LOCAL }), null],
    ["a web page", item("html", "h", { rutaLocal: LOCAL }), null],
    ["a web address", item("url", "u", { rutaLocal: LOCAL }), null],
    ["a scene page", page, null],
    ["no entry", null, null],
  ])("%s", (_testCase, entry, expected) => {
    expect(preloadOf(entry)).toEqual(expected);
  });
});
