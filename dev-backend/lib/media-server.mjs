// An S3-like object server: virtual-hosted addresses http://<bucket>.localhost:<port>/<key>
// (path-style http://localhost:<port>/<bucket>/<key> too), GET and HEAD with byte ranges,
// since web engines fetch video by ranges.
import http from "node:http";
import { faultReply, respond } from "./responder.mjs";
import { faultPreamble, trackAnswer } from "./http-common.mjs";

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Expose-Headers":
    "Accept-Ranges, Content-Length, Content-Range, ETag, Last-Modified",
};

export function createMediaServer({ objects, log, faults, timers }) {
  return http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      console.error("[dev-backend] media:", error);
      res.destroy();
    });
  });

  async function handle(req, res) {
    const entry = log.addRequest("media", req);
    log.announce(entry);
    trackAnswer(entry, res);
    const rawPath = (req.url ?? "/").split("?")[0];
    const location = locate(req.headers.host ?? "", rawPath);

    const fault = faults.take({
      server: "media",
      method: req.method,
      path: rawPath,
      bucket: location?.bucket ?? null,
    });
    if (fault) {
      entry.fault = fault.id;
      if (await faultPreamble(fault, req, res, timers)) return;
      if (fault.status !== null) return respond(req, res, faultReply(fault, CORS), fault);
    }

    if (req.method === "OPTIONS") {
      const requested = req.headers["access-control-request-headers"];
      return respond(req, res, {
        status: 204,
        headers: {
          ...CORS,
          "Access-Control-Allow-Methods": "GET, HEAD, OPTIONS",
          ...(requested ? { "Access-Control-Allow-Headers": requested } : {}),
          "Access-Control-Max-Age": "600",
        },
      });
    }
    if (req.method !== "GET" && req.method !== "HEAD") {
      return respond(req, res, s3Error(405, "MethodNotAllowed", { Allow: "GET, HEAD, OPTIONS" }));
    }
    if (!location) return respond(req, res, s3Error(400, "InvalidURI"), fault);
    const object = objects.get(location.bucket, location.key);
    if (!object) return respond(req, res, s3Error(404, "NoSuchKey"), fault);
    respond(req, res, objectReply(req, object, { ranges: !fault?.noRanges }), fault);
  }
}

/** {bucket, key} of a request, or null when its address is malformed. */
export function locate(hostHeader, rawPath) {
  const host = hostHeader.toLowerCase().replace(/:\d+$/, "");
  let segments = rawPath.split("/").slice(1);
  let bucket;
  if (host.endsWith(".localhost")) {
    bucket = host.slice(0, -".localhost".length);
  } else {
    bucket = segments[0];
    segments = segments.slice(1);
  }
  try {
    const key = segments.map(decodeURIComponent).join("/");
    return bucket && key ? { bucket: decodeURIComponent(bucket), key } : null;
  } catch {
    return null;
  }
}

/** `ranges` false: a server that knows no ranges (the Range header is ignored, not announced). */
function objectReply(req, object, { ranges }) {
  const headers = {
    ...CORS,
    "Content-Type": object.contentType,
    ...(ranges ? { "Accept-Ranges": "bytes" } : {}),
    ETag: object.etag,
    "Last-Modified": object.lastModified.toUTCString(),
  };
  if (req.headers["if-none-match"] === object.etag) return { status: 304, headers };
  const asked = ranges ? req.headers.range : undefined;
  const range = asked ? parseRange(asked, object.size) : undefined;
  if (range === null) {
    return s3Error(416, "InvalidRange", { "Content-Range": `bytes */${object.size}` });
  }
  const { start, end } = range ?? { start: 0, end: object.size - 1 };
  if (range) headers["Content-Range"] = `bytes ${start}-${end}/${object.size}`;
  const status = range ? 206 : 200;
  if (object.file) return { status, headers, file: { path: object.file, start, end } };
  return { status, headers, body: object.body.subarray(start, end + 1) };
}

/**
 * One "bytes=" range as {start, end}; null when it cannot be satisfied; undefined when the
 * header is ignored (malformed or several ranges), which answers the whole object.
 */
export function parseRange(header, size) {
  const found = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!found || (found[1] === "" && found[2] === "")) return undefined;
  const [, first, last] = found;
  if (first === "") {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) return null;
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(first);
  if (last !== "" && Number(last) < start) return undefined;
  if (start >= size) return null;
  return { start, end: last === "" ? size - 1 : Math.min(Number(last), size - 1) };
}

function s3Error(status, code, headers = {}) {
  return {
    status,
    headers: { ...CORS, "Content-Type": "application/xml", ...headers },
    body: `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code></Error>\n`,
  };
}
