// The page runs under the native host's own origin (quorvia://localhost under WebKitGTK,
// https://quorvia.localhost under WebView2) or a loopback http origin (dev servers, test
// browsers); every other origin gets no CORS headers.
const HOST_ORIGINS = new Set(["quorvia://localhost", "https://quorvia.localhost"]);
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/;

export function isAllowedOrigin(origin) {
  return HOST_ORIGINS.has(origin) || LOOPBACK_ORIGIN.test(origin ?? "");
}

/** Headers to add to an answer for this request's origin. */
export function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!isAllowedOrigin(origin)) return { Vary: "Origin" };
  return { "Access-Control-Allow-Origin": origin, Vary: "Origin" };
}

/** Headers answering a preflight, or null when the origin is not allowed. */
export function preflightHeaders(req) {
  if (!isAllowedOrigin(req.headers.origin)) return null;
  const headers = {
    ...corsHeaders(req),
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "Authorization, Content-Type",
    "Access-Control-Max-Age": "600",
  };
  // Chromium asks before a public page reaches loopback; harmless elsewhere.
  if (req.headers["access-control-request-private-network"] === "true") {
    headers["Access-Control-Allow-Private-Network"] = "true";
  }
  return headers;
}
