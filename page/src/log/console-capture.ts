import type { LogLevel, PageLog } from "./page-log";

const LEVELS: readonly LogLevel[] = ["debug", "log", "info", "warn", "error"];

/** The console methods the capture wraps. */
export type ConsoleMethods = Record<LogLevel, (...args: unknown[]) => void>;

/** The text of a value as a console line shows it. */
export function describeValue(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "bigint") return `${value}n`;
  if (value === undefined || typeof value === "function" || typeof value === "symbol") {
    return String(value);
  }
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value); // a cycle, or a member that cannot be written
  }
}

export function consoleLine(args: readonly unknown[]): string {
  return args.map(describeValue).join(" ");
}

/**
 * Every line of the console's methods also goes to the log; the console still shows it. Answers
 * the function that puts the methods back.
 */
export function captureConsole(target: ConsoleMethods, log: PageLog): () => void {
  const originals = LEVELS.map((level) => [level, target[level]] as const);
  for (const [level, original] of originals) {
    target[level] = (...args: unknown[]) => {
      original.apply(target, args);
      log.add(level, consoleLine(args));
    };
  }
  return () => {
    for (const [level, original] of originals) target[level] = original;
  };
}

function location(file: string, line: number, column: number): string {
  return file ? ` (${file}:${line}:${column})` : "";
}

/**
 * What reaches no console call: uncaught errors, unhandled rejections and what the page's
 * content security policy refused. The page sends what it still holds as it goes away.
 */
export function captureWindowEvents(win: Window, log: PageLog): () => void {
  const onError = (event: ErrorEvent): void => {
    const what = event.error !== undefined ? describeValue(event.error) : event.message;
    const stack = event.error instanceof Error && event.error.stack ? `\n${event.error.stack}` : "";
    log.add(
      "error",
      `uncaught ${what}${location(event.filename, event.lineno, event.colno)}${stack}`,
    );
  };
  const onRejection = (event: PromiseRejectionEvent): void => {
    log.add("error", `unhandled rejection: ${describeValue(event.reason)}`);
  };
  const onViolation = (event: SecurityPolicyViolationEvent): void => {
    log.add(
      "error",
      `content security policy: ${event.effectiveDirective} refused ${event.blockedURI || "an inline resource"}${location(event.sourceFile, event.lineNumber, event.columnNumber)}`,
    );
  };
  const onHide = (): void => log.flush();
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);
  win.addEventListener("securitypolicyviolation", onViolation);
  win.addEventListener("pagehide", onHide);
  return () => {
    win.removeEventListener("error", onError);
    win.removeEventListener("unhandledrejection", onRejection);
    win.removeEventListener("securitypolicyviolation", onViolation);
    win.removeEventListener("pagehide", onHide);
  };
}
