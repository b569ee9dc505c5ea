// The demo playlist and the demo scene, over the generated demo media.
import { join } from "node:path";
import { DEMO_FILES } from "./demo-media.mjs";

export const DEMO_BUCKET = "quorvia-produccion";
export const DEMO_PATH = "demo";

// Fixed ids: a device keeps its cached copies across backend restarts.
const IDS = {
  pngImage: "0b6f6c1e-5d1a-4c53-9a51-1d4ed8000001",
  jpegImage: "0b6f6c1e-5d1a-4c53-9a51-ea580c000002",
  video: "0b6f6c1e-5d1a-4c53-9a51-065f46000003",
  audio: "0b6f6c1e-5d1a-4c53-9a51-a0a0a0000004",
  html: "0b6f6c1e-5d1a-4c53-9a51-4c1d95000005",
};

/** Puts the demo files into the object store under quorvia-produccion/demo/<file>. */
export function registerDemoMedia(objects, dir) {
  for (const name of Object.values(DEMO_FILES)) {
    objects.put(DEMO_BUCKET, `${DEMO_PATH}/${name}`, { file: join(dir, name) });
  }
}

const media = (which) => ({
  mulUuid: IDS[which],
  bucket: DEMO_BUCKET,
  path: DEMO_PATH,
  key: DEMO_FILES[which],
});

export function demoPlaylist() {
  const item = (which, nombre, tipo, duracionSeg, orden) => {
    const { bucket, ...reference } = media(which);
    // Half the items name their bucket, half rely on the default one: both address paths run.
    return {
      ...reference,
      ...(orden % 2 === 0 ? { bucket } : {}),
      nombre,
      tipo,
      duracionSeg,
      orden,
    };
  };
  return {
    tipo: "playlist",
    nombre: "Demostración",
    items: [
      item("pngImage", "Bienvenida (PNG)", "imagen", 6, 0),
      item("video", "Clip (MP4)", "video", 0, 1),
      item("jpegImage", "Promoción (JPEG)", "imagen", 6, 2),
      item("html", "Página HTML", "html", 8, 3),
      item("audio", "Tono (MP3)", "audio", 0, 4),
    ],
  };
}

/** `mediaOrigin`: scheme, host and port of the media server, e.g. http://localhost:4001. */
export function demoScene(mediaOrigin) {
  const endpoint = new URL(mediaOrigin);
  const htmlAddress = `${endpoint.protocol}//${DEMO_BUCKET}.${endpoint.host}/${DEMO_PATH}/${DEMO_FILES.html}`;
  // Stacking order and box as fractions of the page.
  const at = (z, x, y, w, h) => ({ z, x, y, w, h });
  const text = (texto, box, tamano, extra = {}) => ({
    tipo: "texto",
    ...box,
    texto,
    tamano,
    color: "#ffffff",
    negrita: true,
    alineacion: "centro",
    ...extra,
  });
  return {
    tipo: "escenario",
    nombre: "Escenario de demostración",
    paginas: [
      {
        orden: 0,
        duracionSeg: 12,
        colorFondo: "#0f172a",
        avanceManual: false,
        widgets: [
          text("Quorvia · escenario de demostración", at(3, 0.05, 0.03, 0.9, 0.1), 0.06),
          {
            tipo: "video",
            ...at(1, 0.05, 0.16, 0.55, 0.55),
            ajuste: "ajustar",
            silenciado: true,
            media: media("video"),
          },
          {
            tipo: "imagen",
            ...at(1, 0.63, 0.16, 0.32, 0.3),
            ajuste: "llenar",
            media: media("pngImage"),
          },
          { tipo: "web", ...at(1, 0.63, 0.5, 0.32, 0.3), url: htmlAddress },
          text("Página 1 de 2", at(2, 0.05, 0.8, 0.55, 0.1), 0.04, {
            alineacion: "izquierda",
            color: "#cbd5e1",
          }),
        ],
      },
      {
        orden: 1,
        duracionSeg: 10,
        colorFondo: "#7c2d12",
        avanceManual: false,
        widgets: [
          { tipo: "imagen", ...at(1, 0, 0, 1, 0.7), ajuste: "llenar", media: media("jpegImage") },
          text("Segunda página: imagen y texto", at(2, 0.05, 0.74, 0.6, 0.12), 0.05, {
            colorFondo: "#00000066",
          }),
          text("Volver al inicio", at(3, 0.7, 0.76, 0.25, 0.12), 0.04, {
            colorFondo: "#1d4ed8",
            esBotonAvance: true,
            paginaDestinoOrden: 0,
          }),
        ],
      },
    ],
  };
}
