// @vitest-environment node
import { spawn } from "node:child_process";
import net from "node:net";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { startDevBackend } from "../index.mjs";
import {
  START_TIMEOUT_MS,
  nextEvent,
  realtimeClient,
  request,
  startTestBackend,
} from "./helpers.mjs";

const SERVER = fileURLToPath(new URL("../server.mjs", import.meta.url));

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

describe("start and stop", () => {
  it(
    "starts fast with cached media and stops at once, closing sockets and open answers",
    async () => {
      await startTestBackend({ demoMedia: true }).then((warm) => warm.stop());

      const started = Date.now();
      const backend = await startTestBackend({ demoMedia: true });
      expect(Date.now() - started).toBeLessThan(1000);
      expect(backend.url).toBe(`http://127.0.0.1:${backend.port}`);
      expect(backend.mediaUrl).toBe(`http://localhost:${backend.mediaPort}`);
      expect(backend.operatorUrl).toBe(`${backend.url}/panel`);

      backend.createDevice({ dspToken: "tok" });
      const client = realtimeClient(backend, { token: "tok" });
      await nextEvent(client, "connect");
      const disconnected = nextEvent(client, "disconnect");
      backend.addFault({ path: "/devices/me/content", delayMs: 60_000 });
      const hanging = request(`${backend.url}/devices/me/content`).catch((error) => error);

      const stopping = Date.now();
      await backend.stop();
      expect(Date.now() - stopping).toBeLessThan(1000);
      await disconnected;
      expect(await hanging).toBeInstanceOf(Error);
      expect(await portIsFree(backend.port)).toBe(true);
      expect(await portIsFree(backend.mediaPort)).toBe(true);
      client.close();
    },
    START_TIMEOUT_MS,
  );

  it("fails to start on a taken port and leaves nothing listening", async () => {
    const first = await startTestBackend();
    const apiPort = await new Promise((resolve) => {
      const probe = net.createServer().listen(0, "127.0.0.1", () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });
    // The backend origin starts, then the media port is taken: the origin must close again.
    await expect(
      startDevBackend({ port: apiPort, mediaPort: first.mediaPort, demoMedia: false }),
    ).rejects.toThrow(/EADDRINUSE/);
    expect(await portIsFree(apiPort)).toBe(true);
    await first.stop();
  });

  it(
    "runs as a CLI, serves the pairing flow and exits cleanly on SIGTERM",
    async () => {
      const child = spawn(
        process.execPath,
        [SERVER, "--port", "0", "--media-port", "0", "--auto-link"],
        {
          stdio: ["ignore", "pipe", "pipe"],
        },
      );
      let output = "";
      const url = await new Promise((resolve, reject) => {
        child.stdout.on("data", (chunk) => {
          output += chunk;
          const found = /backend origin\s+(http:\/\/127\.0\.0\.1:\d+)/.exec(output);
          if (found) resolve(found[1]);
        });
        child.on("exit", (code) => reject(new Error(`exited ${code}: ${output}`)));
      });

      const { cdrCodigo } = (await request(`${url}/registro/codigo`, { method: "POST" })).json()
        .data;
      const status = (await request(`${url}/registro/estado?codigo=${cdrCodigo}`)).json().data;
      expect(status.vinculado).toBe(true);

      const exited = new Promise((resolve) =>
        child.on("exit", (code, signal) => resolve({ code, signal })),
      );
      child.kill("SIGTERM");
      expect(await exited).toEqual({ code: 0, signal: null });
    },
    START_TIMEOUT_MS,
  );
});
