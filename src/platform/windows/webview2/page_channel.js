// WebView2's end of the page protocol (the connect function the shared bridge script calls):
// texts go to the host with chrome.webview.postMessage, and the host's texts (answers and events)
// arrive as "message" events. The host answers later, so the sender returns nothing.
(receive) => {
  const webview = window.chrome.webview;
  webview.addEventListener("message", (event) => receive(event.data));
  return (text) => {
    webview.postMessage(text);
  };
}
