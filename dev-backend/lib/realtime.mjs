// Socket.IO gateway: namespace "/realtime", a device token in the handshake's auth, pushes
// "sync", "comando" and "desvincular", records "playback".
import { Server } from "socket.io";
import { isAllowedOrigin } from "./cors.mjs";

export function attachRealtime(httpServer, { state, log }) {
  const io = new Server(httpServer, {
    path: "/socket.io/",
    serveClient: false,
    cors: { origin: (origin, callback) => callback(null, !origin || isAllowedOrigin(origin)) },
  });
  const namespace = io.of("/realtime");
  const socketsByToken = new Map();

  namespace.use((socket, next) => {
    const token = socket.handshake.auth?.token;
    const device = state.deviceByToken(token);
    if (!device) {
      log.addEvent({ event: "connect_error", direction: "out", data: { token: token ?? null } });
      next(new Error("Token de dispositivo inválido o revocado"));
      return;
    }
    socket.data.device = device;
    next();
  });

  namespace.on("connection", (socket) => {
    const { device } = socket.data;
    const token = device.dspToken;
    if (!socketsByToken.has(token)) socketsByToken.set(token, new Set());
    socketsByToken.get(token).add(socket);
    record(socket, "connect", "in");

    socket.on("playback", (payload) => {
      record(socket, "playback", "in", payload);
      state.recordNowPlaying(device, payload);
    });
    socket.on("disconnect", (reason) => {
      record(socket, "disconnect", "in", { reason });
      const sockets = socketsByToken.get(token);
      sockets?.delete(socket);
      if (sockets?.size === 0) socketsByToken.delete(token);
    });
  });

  const push = (device, event, payload) => {
    for (const socket of socketsByToken.get(device.dspToken) ?? []) {
      socket.emit(event, payload);
      record(socket, event, "out", payload);
    }
  };

  state.on("sync", (device) => push(device, "sync", { version: device.version }));
  state.on("comando", (device, command) => push(device, "comando", command));
  state.on("revocado", (device) => {
    push(device, "desvincular", { motivo: "revocado" });
    // A server disconnect tells the client not to reconnect with this token.
    for (const socket of socketsByToken.get(device.dspToken) ?? []) socket.disconnect(true);
  });

  function record(socket, event, direction, data) {
    log.addEvent({
      event,
      direction,
      data,
      dspUuid: socket.data.device.dspUuid,
      socketId: socket.id,
      host: socket.handshake.headers.host ?? "",
    });
  }

  return {
    io,
    socketCount: (token) => socketsByToken.get(token)?.size ?? 0,
    /**
     * Closes every connection at the transport, handshakes included. Clients see the link
     * lost ("transport close" or "transport error") and retry, unlike after a server
     * disconnect. Discarding spares a long-polling client's wait for a poll that never comes.
     */
    dropConnections() {
      for (const connection of Object.values(io.engine.clients)) connection.close(true);
    },
    close: () => new Promise((resolve) => io.close(() => resolve())),
  };
}
