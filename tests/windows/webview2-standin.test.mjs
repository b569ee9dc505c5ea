// The stand-in WebView2 runtime's DLL keeps its contract: webview2-standin-check.exe (a host of
// its own) drives it under Wine against a scripted engine speaking the wire of
// webview2-standin/README.md, and both sides check what they see.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { built, wine } from "./wine.mjs";

const E_BUSY = 0x800700aa | 0; // HRESULT_FROM_WIN32(ERROR_BUSY), signed
const home = mkdtempSync(join(tmpdir(), "quorvia-standin-"));
after(() => rmSync(home, { recursive: true, force: true }));

/**
 * An engine that plays one script: records the DLL's ops (of its first connection), answers and
 * raises as below. A second environment is only created; a third one only once the second's
 * connection has ended (the DLL ends it when the host lets go of the environment).
 */
function scriptedEngine() {
  const ops = [];
  const connections = [];
  const server = createServer((socket) => {
    const index = connections.push({ closed: false }) - 1;
    const closed = new Promise((resolve) =>
      socket.on("close", () => {
        connections[index].closed = true;
        resolve();
      }),
    );
    let pending = "";
    const send = (message) => socket.write(`${JSON.stringify(message)}\n`);
    const created = { ev: "environment_created", hr: 0, browserVersion: "120.0.6099.224" };
    if (index > 0) {
      socket.once("data", () => {
        send({ ev: "hello", hr: 0 });
        if (index === 1) send(created);
        else connections[1].ended.then(() => send(created));
      });
      connections[index].ended = closed;
      socket.on("error", () => {});
      return;
    }
    let controller = null;
    let requestSentAt = 0;
    socket.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const op = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        op.at = Date.now();
        ops.push(op);
        switch (op.op) {
          case "hello":
            send({ ev: "hello", hr: 0, controllerFailsAtOnce: [E_BUSY] });
            send(created);
            break;
          case "create_controller":
            controller = op.controller;
            send({ ev: "controller_created", call: op.call, controller, hr: 0 });
            // The second controller (made after the first was closed) sees the browser exit.
            if (ops.filter((o) => o.op === "create_controller").length === 2) {
              send({ ev: "process_failed", controller, kind: 0, reason: 3, exitCode: 1 });
              socket.end();
            }
            break;
          case "execute_script":
            send({ ev: "script_executed", call: op.call, hr: 0, json: "42" });
            break;
          case "add_script":
            send({ ev: "script_added", call: op.call, hr: 0, id: "script-7" });
            break;
          case "navigate": {
            const source = "https://app.example/index.html";
            requestSentAt = Date.now();
            // What the DLL cannot read is dropped, and the script goes on.
            socket.write("no JSON\n");
            send({ ev: "content_loading", controller, navigationId: "one", isErrorPage: false });
            send({
              ev: "web_resource_requested",
              controller,
              request: 1,
              uri: source,
              method: "GET",
              headers: [["Accept", "text/html"]],
              body: null,
              context: 1,
              sourceKind: 1,
            });
            send({ ev: "web_message", controller, source, json: '{"a":1}', isString: false });
            send({ ev: "web_message", controller, source, json: '"hi"', isString: true });
            send({
              ev: "new_window_requested",
              controller,
              request: 2,
              uri: "https://elsewhere.example/",
              userInitiated: false,
            });
            break;
          }
          case "respond":
          case "new_window_decided":
            op.sinceRequest = Date.now() - requestSentAt;
            break;
          default:
            break;
        }
      }
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        address: `127.0.0.1:${server.address().port}`,
        ops,
        connections,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

test("the stand-in DLL keeps WebView2's contract towards its host", async () => {
  const engine = await scriptedEngine();
  try {
    const dataFolder = `Z:${join(home, "data").replaceAll("/", "\\")}`;
    const { status, stdout, stderr } = await wine(
      [
        built("webview2-standin/webview2-standin-check.exe"),
        built("webview2-standin/WebView2Loader.dll"),
        dataFolder,
      ],
      {
        timeoutMs: 60000,
        env: {
          QUORVIA_WEBVIEW2_STANDIN_ENGINE: engine.address,
          QUORVIA_WEBVIEW2_STANDIN_DEVTOOLS: join(home, "devtools"),
          WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: "--from-the-environment",
          WEBVIEW2_DEFAULT_BACKGROUND_COLOR: "FF102030",
        },
      },
    );
    const failed = stdout.split(/\r?\n/).filter((line) => line.startsWith("not ok"));
    assert.deepEqual(failed, [], `${stdout}\n${stderr}`);
    assert.equal(status, 0, `${stdout}\n${stderr}`);
    assert.match(stderr, /not a JSON object from the engine: no JSON/);
    assert.match(stderr, /an event of the engine's was dropped: .*number/);

    const op = (name, where = () => true) => engine.ops.find((o) => o.op === name && where(o));
    const hello = op("hello");
    assert.equal(hello.userDataFolder, dataFolder);
    assert.equal(hello.browserArguments, "--from-the-environment");
    assert.equal(hello.devtoolsFile, join(home, "devtools"));

    const first = op("create_controller").controller;
    // The last value the host gave the first controller.
    const state = (key) =>
      engine.ops.filter((o) => o.op === "state" && o.controller === first && o.key === key).at(-1)
        ?.value;
    assert.deepEqual(state("background"), { a: 255, r: 0, g: 0, b: 0 });
    assert.deepEqual(state("bounds"), { x: 0, y: 0, width: 640, height: 480 });
    assert.equal(state("allowExternalDrop"), false);
    assert.equal(state("settings").AreBrowserAcceleratorKeysEnabled, false);
    assert.equal(state("settings").IsPinchZoomEnabled, false);
    assert.equal(state("settings").IsScriptEnabled, true);

    assert.deepEqual(
      {
        uri: op("add_filter").uri,
        context: op("add_filter").context,
        kinds: op("add_filter").sourceKinds,
      },
      { uri: "https://app.example/*", context: 0, kinds: 0xffffffff },
    );
    const respond = op("respond");
    assert.equal(respond.request, 1);
    assert.equal(respond.status, 201);
    assert.equal(respond.reason, "Made");
    assert.deepEqual(respond.headers, [
      ["Content-Type", "text/html"],
      ["X-Check", "one"],
      ["X-Check", "two"],
    ]);
    // Its content follows as the DLL read it, a few bytes at a time, then its end.
    const pieces = engine.ops.filter((o) => o.op === "respond_body" && o.request === 1);
    assert.ok(pieces.length > 1, `${pieces.length} pieces`);
    const content = Buffer.concat(pieces.map((o) => Buffer.from(o.data, "base64")));
    assert.equal(content.toString(), "<p>stand-in</p>");
    assert.equal(op("respond_end", (o) => o.request === 1).hr, 0);
    // The handler's deferral held the answer back until it completed, 300 ms later.
    assert.ok(respond.sinceRequest >= 250, `answered after ${respond.sinceRequest} ms`);
    assert.equal(op("continue"), undefined);
    assert.deepEqual(
      engine.ops
        .filter((o) => o.op === "post_message")
        .map(({ json, isString }) => [json, isString]),
      [
        ['{"a":[1,2]}', false],
        ['"say \\"hi\\""', true],
      ],
    );
    assert.equal(op("execute_script").script, "6 * 7");
    assert.equal(op("new_window_decided").handled, true);
    assert.equal(op("new_window_decided").request, 2);
    // The fault "at once" took no controller of the engine's; Close let the first one go.
    assert.equal(engine.ops.filter((o) => o.op === "create_controller").length, 2);
    assert.ok(op("close_controller", (o) => o.controller === first));
    assert.equal(engine.connections.length, 3);
  } finally {
    await engine.close();
  }
});
