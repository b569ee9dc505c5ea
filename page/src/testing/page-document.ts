import pageHtml from "../../index.html?raw";

/** Puts the body of the page's own document (page/index.html) into the test document. */
export function loadPageDocument(doc: Document = document): void {
  const body = /<body>([\s\S]*)<\/body>/.exec(pageHtml)?.[1];
  if (body === undefined) throw new Error("page/index.html has no body");
  doc.body.innerHTML = body;
}
