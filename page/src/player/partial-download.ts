/**
 * What a download of a media file keeps of an earlier one: the bytes already in the host's
 * partial entry, and what the object's first answer announced about them.
 */
export interface PartialEntry {
  /** Bytes the partial entry holds. */
  readonly size: number;
  /** The object's size as first announced. */
  readonly total: number;
  /** The first answer's validator: its ETag, else its Last-Modified. */
  readonly validator: string;
}

/** The headers of an answer that matter for resuming, as the engine lets the page read them. */
export interface AnswerHead {
  readonly status: number;
  readonly headers: Pick<Headers, "get">;
}

/** The validator an answer gives its object: the ETag, else Last-Modified; null without either. */
export function validatorOf(headers: Pick<Headers, "get">): string | null {
  const etag = headers.get("etag");
  if (etag !== null && etag !== "") return etag;
  const modified = headers.get("last-modified");
  return modified !== null && modified !== "" ? modified : null;
}

/** Start, end and total of a `Content-Range: bytes a-b/total`; null when it is not one. */
export function parseContentRange(
  header: string | null,
): { start: number; end: number; total: number } | null {
  const found = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(header?.trim() ?? "");
  if (!found) return null;
  const [start, end, total] = [Number(found[1]), Number(found[2]), Number(found[3])];
  if (![start, end, total].every(Number.isSafeInteger) || end < start || end >= total) return null;
  return { start, end, total };
}

/**
 * Whether an answer to `Range: bytes=<partial.size>-` continues the partial: a 206 whose range
 * starts where the partial ends, of the object first announced (same total, same validator).
 * Anything else (a 200, another object, a server without ranges) means the partial is dropped.
 */
export function continuesPartial(partial: PartialEntry, answer: AnswerHead): boolean {
  if (answer.status !== 206) return false;
  const range = parseContentRange(answer.headers.get("content-range"));
  if (range === null || range.start !== partial.size || range.total !== partial.total) {
    return false;
  }
  return validatorOf(answer.headers) === partial.validator;
}

/**
 * What a stream's end means for a file announced with `total` bytes: "complete" with exactly
 * that many, "short" (the partial is kept, the request failed) with fewer, "overlong" (the bytes
 * are not the announced object and are discarded) with more.
 */
export type SizeOutcome = "complete" | "short" | "overlong";

export function outcomeBySize(received: number, total: number): SizeOutcome {
  if (received === total) return "complete";
  return received < total ? "short" : "overlong";
}
