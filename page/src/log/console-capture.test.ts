import { describe, expect, test, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import {
  captureConsole,
  captureWindowEvents,
  consoleLine,
  type ConsoleMethods,
} from "./console-capture";
import { PageLog, type LogEntry } from "./page-log";

function recordingLog() {
  const written: LogEntry[][] = [];
  const log = new PageLog({
    sink: {
      writeLog: async (entries) => {
        written.push([...entries]);
      },
    },
    scheduler: new FakeScheduler(),
    clock: () => 0,
    report: () => undefined,
  });
  const lines = () => {
    log.flush();
    return written.flat().map(({ level, message }) => `${level} ${message}`);
  };
  return { log, lines };
}

describe("console lines", () => {
  test.each<[unknown[], string]>([
    [
      ["Falló prepararArchivo:", new Error("Descarga falló: 404 Not Found (x)")],
      "Falló prepararArchivo: Error: Descarga falló: 404 Not Found (x)",
    ],
    [
      ["[realtime]", { conectado: true }, 3, null, undefined],
      '[realtime] {"conectado":true} 3 null undefined',
    ],
    [[new TypeError("t"), 10n, Symbol("s")], "TypeError: t 10n Symbol(s)"],
  ])("case %#", (args, line) => {
    expect(consoleLine(args)).toBe(line);
  });

  test("a value that cannot be written as JSON still has a text", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(consoleLine([cyclic])).toBe("[object Object]");
  });

  test("each method still writes to the console, and its line goes to the log", () => {
    const { log, lines } = recordingLog();
    const shown: string[] = [];
    const shows =
      (level: string) =>
      (...args: unknown[]): void => {
        shown.push(`${level}:${args.join(",")}`);
      };
    const target: ConsoleMethods = {
      debug: shows("debug"),
      log: shows("log"),
      info: shows("info"),
      warn: shows("warn"),
      error: shows("error"),
    };
    const undo = captureConsole(target, log);
    target.warn("Falló el heartbeat:", "sin red");
    target.debug("[debug] se salta «B»");
    undo();
    target.log("after");
    expect(shown).toEqual([
      "warn:Falló el heartbeat:,sin red",
      "debug:[debug] se salta «B»",
      "log:after",
    ]);
    expect(lines()).toEqual(["warn Falló el heartbeat: sin red", "debug [debug] se salta «B»"]);
  });
});

describe("window events", () => {
  test("uncaught errors, unhandled rejections and policy refusals reach the log", () => {
    const { log, lines } = recordingLog();
    const undo = captureWindowEvents(window, log);
    const error = new RangeError("fuera");
    error.stack = "RangeError: fuera\n    at f (main.js:1:2)";
    window.dispatchEvent(
      new ErrorEvent("error", {
        error,
        message: "x",
        filename: "quorvia://localhost/assets/main.js",
        lineno: 4,
        colno: 9,
      }),
    );
    const rejection = Object.assign(new Event("unhandledrejection"), {
      reason: new Error("nadie"),
    });
    window.dispatchEvent(rejection);
    const violation = Object.assign(new Event("securitypolicyviolation"), {
      effectiveDirective: "img-src",
      blockedURI: "http://elsewhere.example/a.png",
      sourceFile: "",
      lineNumber: 0,
      columnNumber: 0,
    });
    window.dispatchEvent(violation);
    undo();
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
    expect(lines()).toEqual([
      "error uncaught RangeError: fuera (quorvia://localhost/assets/main.js:4:9)\nRangeError: fuera\n    at f (main.js:1:2)",
      "error unhandled rejection: Error: nadie",
      "error content security policy: img-src refused http://elsewhere.example/a.png",
    ]);
  });

  test("the page going away sends what waits", () => {
    const writeLog = vi.fn(async () => undefined);
    const log = new PageLog({
      sink: { writeLog },
      scheduler: new FakeScheduler(),
      clock: () => 0,
      report: () => undefined,
    });
    const undo = captureWindowEvents(window, log);
    log.add("info", "última");
    window.dispatchEvent(new Event("pagehide"));
    undo();
    expect(writeLog).toHaveBeenCalledWith([{ level: "info", message: "última", time: 0 }], 0);
  });
});
