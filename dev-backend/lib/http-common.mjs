// Request plumbing shared by both servers: reading bodies, fault preambles, log status.

export class BodyTooLarge extends Error {}

/** The whole request body; rejects with BodyTooLarge past `limit` bytes. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.pause();
        reject(new BodyTooLarge(`Cuerpo mayor de ${limit} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

/**
 * Keeps the log entry's status, completion and bytes sent in step with the answer. One answer at a
 * time goes out on a connection, so what its socket wrote meanwhile is this answer's.
 */
export function trackAnswer(entry, res) {
  const socket = res.socket;
  const before = socket?.bytesWritten ?? 0;
  res.on("close", () => {
    entry.status = res.headersSent ? res.statusCode : null;
    entry.completo = res.writableFinished;
    entry.bytesSent = (socket?.bytesWritten ?? before) - before;
  });
}

/**
 * Runs a fault's delay and drop. True when the request is over (dropped, or its client left
 * during the delay); the caller then answers nothing.
 */
export async function faultPreamble(fault, req, res, timers) {
  if (fault.delayMs > 0) await timers.delay(fault.delayMs);
  if (res.destroyed || req.socket.destroyed) return true;
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  return false;
}
