import paginaHtml from "../../index.html?raw";

/** Puts the body of the page's own document (page/index.html) into the test document. */
export function cargarPagina(documento: Document = document): void {
  const cuerpo = /<body>([\s\S]*)<\/body>/.exec(paginaHtml)?.[1];
  if (cuerpo === undefined) throw new Error("page/index.html has no body");
  documento.body.innerHTML = cuerpo;
}
