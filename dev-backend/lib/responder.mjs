// Writes every HTTP answer of both servers, so a fault can stall or trickle any of them.
import { createReadStream } from "node:fs";
import { Readable, Transform, Writable, pipeline } from "node:stream";

/**
 * A reply: `status`, `headers`, and either `body` (Buffer or text) or `file`
 * ({path, start, end}, end inclusive).
 */
export function jsonReply(status, value, headers = {}) {
  return {
    status,
    headers: { "Content-Type": "application/json; charset=utf-8", ...headers },
    body: JSON.stringify(value),
  };
}

/** What a fault with a `status` answers instead of the real handler. */
export function faultReply(fault, headers = {}) {
  if (typeof fault.body === "string") {
    const contentType = fault.contentType ?? "text/plain; charset=utf-8";
    return {
      status: fault.status,
      headers: { "Content-Type": contentType, ...headers },
      body: fault.body,
    };
  }
  const value =
    fault.body === undefined ? { error: `Falla inyectada (${fault.status})` } : fault.body;
  const type = fault.contentType ? { "Content-Type": fault.contentType } : {};
  return jsonReply(fault.status, value, { ...headers, ...type });
}

/**
 * Sends `reply`; a fault's `stall`, `throttleBps` and `cutAfterBytes` shape how its body goes
 * out.
 */
export function respond(req, res, reply, fault = null) {
  const body = typeof reply.body === "string" ? Buffer.from(reply.body) : (reply.body ?? null);
  const length = reply.file ? reply.file.end - reply.file.start + 1 : (body?.length ?? 0);
  const bodiless = reply.status === 204 || reply.status === 304;
  const headers = bodiless ? reply.headers : { ...reply.headers, "Content-Length": length };
  res.writeHead(reply.status, headers);
  if (req.method === "HEAD" || bodiless) {
    res.end();
    return;
  }
  const stages = [
    reply.file
      ? createReadStream(reply.file.path, { start: reply.file.start, end: reply.file.end })
      : Readable.from(body ? [body] : [], { objectMode: false }),
  ];
  if (fault?.stall) {
    stages.push(stallAfter(fault.stallAfterBytes));
    res.flushHeaders();
  }
  if (fault?.throttleBps) stages.push(throttle(fault.throttleBps));
  const sink = fault?.cutAfterBytes != null ? cutAfter(res, fault.cutAfterBytes) : res;
  // A client that goes away mid-body is normal for media; nothing to report.
  pipeline(...stages, sink, () => {});
}

/**
 * Writes the first `limit` bytes to `res`, then destroys the connection once they are handed to
 * the system, as a link that breaks mid-answer.
 */
function cutAfter(res, limit) {
  let passed = 0;
  const cut = () => res.destroy();
  const sink = new Writable({
    write(chunk, _encoding, done) {
      const room = limit - passed;
      if (chunk.length < room) {
        passed += chunk.length;
        if (res.write(chunk)) done();
        else res.once("drain", () => done());
        return;
      }
      passed = limit;
      if (room > 0) res.write(chunk.subarray(0, room), cut);
      else cut();
      done(new Error("cut"));
    },
    final(done) {
      res.end();
      done();
    },
  });
  // A client gone while a write waits for room ends the pipeline, so the file is closed.
  res.once("close", () => sink.destroy());
  return sink;
}

/** Passes the first `limit` bytes, swallows the rest and never ends. */
function stallAfter(limit) {
  let passed = 0;
  return new Transform({
    transform(chunk, _encoding, done) {
      const room = limit - passed;
      if (room > 0) {
        this.push(chunk.subarray(0, room));
        passed += Math.min(room, chunk.length);
      }
      done();
    },
    flush() {
      // Never calls back: the answer stays open until the client or stop() ends it.
    },
  });
}

/**
 * Lets `bytesPerSecond` through, in slices of at most a tenth of a second. Each slice goes once
 * the clock since the body began has earned its last byte, so timers that fire late or early
 * (they have millisecond steps) do not change the rate.
 */
function throttle(bytesPerSecond) {
  const slice = Math.max(1, Math.min(64 * 1024, Math.round(bytesPerSecond / 10)));
  let timer = null;
  let started = null;
  let passed = 0;
  return new Transform({
    transform(chunk, _encoding, done) {
      started ??= performance.now();
      let offset = 0;
      const next = () => {
        if (offset >= chunk.length) return done();
        const piece = chunk.subarray(offset, offset + slice);
        const due = started + ((passed + piece.length) * 1000) / bytesPerSecond;
        const wait = due - performance.now();
        if (wait > 0) {
          timer = setTimeout(next, wait);
          return;
        }
        this.push(piece);
        offset += piece.length;
        passed += piece.length;
        next();
      };
      next();
    },
    destroy(error, callback) {
      clearTimeout(timer);
      callback(error);
    },
  });
}
