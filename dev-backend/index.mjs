// The local dev backend as a library: startDevBackend(options) starts both servers and hands
// back their addresses, the state, the log, fault injection and stop().
import { fileURLToPath } from "node:url";
import { createApiServer } from "./lib/api-server.mjs";
import { DEMO_BUCKET, demoPlaylist, demoScene, registerDemoMedia } from "./lib/demo-content.mjs";
import { DEFAULT_MEDIA_DIR, ensureDemoMedia } from "./lib/demo-media.mjs";
import { FaultRegistry } from "./lib/faults.mjs";
import { createMediaServer } from "./lib/media-server.mjs";
import { ObjectStore } from "./lib/object-store.mjs";
import { RequestLog } from "./lib/request-log.mjs";
import { DevBackendState, OperationError } from "./lib/state.mjs";
import { TimerSet } from "./lib/timers.mjs";

export { OperationError };

const HOST = "127.0.0.1";
const PANEL_DIR = fileURLToPath(new URL("./panel/", import.meta.url));

/**
 * @param {object} [options]
 * @param {number} [options.port=4000] REST, Socket.IO and panel; 0 picks a free port
 * @param {number} [options.mediaPort=4001] media server; 0 picks a free port
 * @param {boolean|number} [options.autoLink=false] true: a code is linked on its first status
 *   poll; a number: that many ms after it was issued
 * @param {boolean} [options.demo=false] newly linked devices get the demo playlist
 * @param {boolean} [options.demoMedia=true] make (once) and serve the demo media
 * @param {string} [options.mediaDir] cache directory of the demo media
 * @param {number} [options.codeTtlMs=600000] lifetime of a pairing code
 * @param {number} [options.logLimit=10000] entries kept in the request log
 */
export async function startDevBackend(options = {}) {
  const {
    port = 4000,
    mediaPort = 4001,
    autoLink = false,
    demo = false,
    demoMedia = true,
    mediaDir = DEFAULT_MEDIA_DIR,
    codeTtlMs = 10 * 60 * 1000,
    logLimit = 10_000,
  } = options;

  const objects = new ObjectStore();
  let demoAvailable = false;
  if (demoMedia || demo) {
    try {
      registerDemoMedia(objects, (await ensureDemoMedia(mediaDir)).dir);
      demoAvailable = true;
    } catch (error) {
      if (demo) throw error;
      console.warn(`[dev-backend] no demo media: ${error.message}`);
    }
  }

  const log = new RequestLog({ limit: logLimit });
  const faults = new FaultRegistry();
  const timers = new TimerSet();
  let mediaUrl = null;
  const demoContent = {
    available: () => demoAvailable,
    assignment(kind) {
      if (kind === "ninguna") return { tipo: "ninguna" };
      if (!demoAvailable) {
        throw new OperationError(409, "La media de demostración no está disponible");
      }
      if (kind === "playlist") return demoPlaylist();
      if (kind === "escenario") return demoScene(mediaUrl);
      throw new OperationError(400, `Demo desconocida: ${kind}`);
    },
  };
  const state = new DevBackendState({
    codeTtlMs,
    autoLink,
    demoAssignment: () => (demo ? demoContent.assignment("playlist") : null),
  });

  const api = createApiServer({
    state,
    log,
    faults,
    objects,
    timers,
    demo: demoContent,
    panelDir: PANEL_DIR,
  });
  const media = createMediaServer({ objects, log, faults, timers });
  const stopAll = async () => {
    state.stop();
    timers.clear();
    // Socket.IO closes the upgraded sockets, which the HTTP server no longer tracks.
    await Promise.all([api.realtime.close(), closeServer(api.server), closeServer(media)]);
  };

  let apiPort;
  let actualMediaPort;
  try {
    apiPort = await listen(api.server, port);
    actualMediaPort = await listen(media, mediaPort);
  } catch (error) {
    await stopAll().catch(() => {});
    throw error;
  }
  const url = `http://${HOST}:${apiPort}`;
  mediaUrl = `http://localhost:${actualMediaPort}`;

  let stopped = null;
  return {
    /** Backend origin: REST, Socket.IO (path /socket.io/, namespace /realtime), panel. */
    url,
    /** S3-style endpoint: objects live at http://<bucket>.localhost:<port>/<path>/<key>. */
    mediaUrl,
    operatorUrl: `${url}/panel`,
    port: apiPort,
    mediaPort: actualMediaPort,
    defaultBucket: DEMO_BUCKET,

    /** Virtual-hosted address of an object, encoded as the player encodes it. */
    mediaAddress: (bucket, path, key) =>
      `http://${bucket}.localhost:${actualMediaPort}/${encodeURIComponent(path)}/${encodeURIComponent(key)}`,

    // State: codes, devices and the operator's actions.
    codes: () => state.codes(),
    devices: () => state.devices(),
    device: (dspUuid) => state.device(dspUuid),
    deviceByToken: (token) => state.deviceByToken(token),
    contentFor: (dspUuid) => state.contentFor(state.device(dspUuid)),
    linkCode: (codigo, extra) => state.linkCode(codigo, extra),
    createDevice: (fields) => state.createDevice(fields),
    assign: (dspUuid, assignment) => state.assign(dspUuid, assignment),
    assignDemo: (dspUuid, kind = "playlist") => state.assign(dspUuid, demoContent.assignment(kind)),
    updateSettings: (dspUuid, settings) => state.updateSettings(dspUuid, settings),
    queueCommand: (dspUuid, cmdTipo, cmdPayload) =>
      state.queueCommand(dspUuid, cmdTipo, cmdPayload),
    pushSync: (dspUuid) => state.pushSync(dspUuid),
    revoke: (dspUuid) => state.revoke(dspUuid),
    socketCount: (dspUuid) => api.realtime.socketCount(state.device(dspUuid).dspToken),

    // Media objects.
    putObject: (bucket, key, source) => objects.put(bucket, key, source),
    objects: () => objects.list(),

    // Request log and fault injection.
    log: (filter) => log.list(filter),
    clearLog: () => log.clear(),
    waitForLog: (filter, waitOptions) => log.waitFor(filter, waitOptions),
    onLog: (listener) => {
      log.on("entry", listener);
      return () => log.off("entry", listener);
    },
    addFault: (rule) => faults.add(rule),
    faults: () => faults.list(),
    removeFault: (id) => faults.remove(id),
    clearFaults: () => faults.clear(),

    /**
     * Simulated outage: while on, device requests and Socket.IO connections are dropped
     * unanswered and connected sockets are cut. Returns {activa, desde}.
     */
    setOutage: (on) => api.outage.set(on),
    /** Cuts every connected realtime socket; with a drop rule on /socket.io/ they stay out. */
    dropRealtimeConnections: () => api.realtime.dropConnections(),
    outage: () => api.outage.state(),

    /**
     * Forgets codes and devices (their sockets get "desvincular"), faults (and so an outage)
     * and the log.
     */
    reset() {
      state.reset();
      faults.clear();
      log.clear();
    },

    /** Closes every socket and both servers; safe to call twice. */
    stop() {
      stopped ??= stopAll();
      return stopped;
    },
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    const onError = (error) => reject(error);
    server.once("error", onError);
    server.listen(port, HOST, () => {
      server.off("error", onError);
      resolve(server.address().port);
    });
  });
}

function closeServer(server) {
  return new Promise((resolve) => {
    if (!server.listening) return resolve();
    server.close(() => resolve());
    server.closeAllConnections();
  });
}
