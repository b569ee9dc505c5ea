// Pairing codes, devices, their tokens, assignments, commands and reports: everything the
// service remembers. Emits "sync", "comando" and "revocado" for the realtime layer to push.
import { EventEmitter } from "node:events";
import { randomBytes, randomInt, randomUUID } from "node:crypto";

// No 0/O or 1/I: the code is read off a screen and typed by a person.
const CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const CODE_LENGTH = 6;

export const DEFAULT_SETTINGS = Object.freeze({
  transicion: "ninguna",
  transicionMs: 600,
  orientacion: "horizontal",
  modoAjuste: "llenar",
  mostrarBadgeConexion: true,
  mostrarBadgeVersion: false,
  brillo: 100,
  apagado: false,
});

const SETTING_CHECKS = {
  transicion: (v) => typeof v === "string",
  transicionMs: (v) => Number.isFinite(v) && v >= 0,
  orientacion: (v) => typeof v === "string",
  modoAjuste: (v) => typeof v === "string",
  mostrarBadgeConexion: (v) => typeof v === "boolean",
  mostrarBadgeVersion: (v) => typeof v === "boolean",
  brillo: (v) => Number.isFinite(v) && v >= 0 && v <= 100,
  apagado: (v) => typeof v === "boolean",
};

/** A refused operation; `status` is the HTTP status the API answers with. */
export class OperationError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const iso = (ms = Date.now()) => new Date(ms).toISOString();

export class DevBackendState extends EventEmitter {
  #codes = new Map();
  #devices = new Map();
  #byToken = new Map();
  #timers = new Set();
  #codeTtlMs;
  #autoLink;
  #demoAssignment;

  /**
   * @param {object} options
   * @param {number} options.codeTtlMs lifetime of a pairing code
   * @param {boolean|number} options.autoLink true: link on the first status poll; a number:
   *   link that many milliseconds after the code was issued; false: only the operator links
   * @param {() => object|null} options.demoAssignment assignment given to newly linked devices
   */
  constructor({ codeTtlMs, autoLink, demoAssignment }) {
    super();
    this.#codeTtlMs = codeTtlMs;
    this.#autoLink = autoLink;
    this.#demoAssignment = demoAssignment;
  }

  // ----- pairing

  issueCode() {
    let codigo;
    do {
      codigo = Array.from({ length: CODE_LENGTH }, () => CODE_ALPHABET[randomInt(32)]).join("");
    } while (this.#codes.has(codigo));
    const now = Date.now();
    const code = { codigo, emitidoEn: now, expiraEn: now + this.#codeTtlMs, dspUuid: null };
    this.#codes.set(codigo, code);
    if (typeof this.#autoLink === "number") {
      this.#later(this.#autoLink, () => {
        if (this.#codeStatus(code) === "pendiente") this.linkCode(codigo);
      });
    }
    return { cdrCodigo: codigo, cdrExpiraEn: iso(code.expiraEn) };
  }

  /** The answer to a status poll, or null for a code never issued. */
  pollCode(codigo) {
    const code = this.#codes.get(codigo);
    if (!code) return null;
    if (this.#autoLink === true && this.#codeStatus(code) === "pendiente") this.linkCode(codigo);
    const status = this.#codeStatus(code);
    const device = code.dspUuid && this.#devices.get(code.dspUuid);
    if (status === "vinculado" && device && !device.revocado) {
      return { vinculado: true, dspToken: device.dspToken };
    }
    return { vinculado: false, expirado: status === "expirado" };
  }

  linkCode(codigo, { nombre } = {}) {
    const code = this.#codes.get(codigo);
    if (!code) throw new OperationError(404, `Código desconocido: ${codigo}`);
    const status = this.#codeStatus(code);
    if (status === "vinculado") return this.#devices.get(code.dspUuid);
    if (status === "expirado") throw new OperationError(409, `El código ${codigo} ha expirado`);
    const device = this.createDevice({ nombre, codigo });
    code.dspUuid = device.dspUuid;
    return device;
  }

  /** A linked device, with a given token when the caller needs to know it in advance. */
  createDevice({ nombre, dspToken, codigo = null } = {}) {
    const token = dspToken ?? randomBytes(24).toString("base64url");
    if (typeof token !== "string" || token === "") {
      throw new OperationError(400, "dspToken debe ser un texto no vacío");
    }
    if (this.#byToken.has(token)) throw new OperationError(409, "Ese dspToken ya está en uso");
    const dspUuid = randomUUID();
    const device = {
      dspUuid,
      nombre: nombre || `Pantalla ${this.#devices.size + 1}`,
      dspToken: token,
      codigo,
      vinculadoEn: iso(),
      revocado: false,
      revocadoEn: null,
      version: 1,
      asignacion: this.#demoAssignment() ?? { tipo: "ninguna" },
      ajustes: { ...DEFAULT_SETTINGS },
      comandos: [],
      reproducciones: [],
      syncs: [],
      heartbeats: 0,
      ultimoHeartbeat: null,
      reproduciendo: null,
      reproduciendoEn: null,
    };
    this.#devices.set(dspUuid, device);
    this.#byToken.set(token, device);
    return device;
  }

  // ----- lookups

  deviceByToken(token) {
    return (typeof token === "string" && this.#byToken.get(token)) || null;
  }

  device(dspUuid) {
    const device = this.#devices.get(dspUuid);
    if (!device) throw new OperationError(404, `Dispositivo desconocido: ${dspUuid}`);
    return device;
  }

  devices() {
    return [...this.#devices.values()];
  }

  codes() {
    return [...this.#codes.values()].map((code) => ({
      codigo: code.codigo,
      emitidoEn: iso(code.emitidoEn),
      expiraEn: iso(code.expiraEn),
      estado: this.#codeStatus(code),
      dspUuid: code.dspUuid,
    }));
  }

  // ----- what a device is told

  contentFor(device) {
    const { asignacion: assignment } = device;
    const answer = {
      version: device.version,
      origen: assignment.tipo,
      tipo: assignment.tipo === "escenario" ? "escenario" : "playlist",
      nombre: assignment.nombre ?? null,
      items: assignment.items ?? [],
    };
    if (assignment.paginas) answer.paginas = assignment.paginas;
    return { ...answer, ...device.ajustes };
  }

  pendingCommands(device) {
    return device.comandos
      .filter((c) => c.estado === "pendiente")
      .map(({ cmdUuid, cmdTipo, cmdPayload }) =>
        cmdPayload === undefined ? { cmdUuid, cmdTipo } : { cmdUuid, cmdTipo, cmdPayload },
      );
  }

  // ----- operator changes

  /** `assignment`: {tipo: "playlist", items} | {tipo: "escenario", paginas} | {tipo: "ninguna"}. */
  assign(dspUuid, assignment) {
    const device = this.#live(dspUuid);
    const { tipo } = assignment;
    if (tipo === "playlist" && !Array.isArray(assignment.items)) {
      throw new OperationError(400, "Una playlist necesita items (array)");
    }
    if (tipo === "escenario" && !Array.isArray(assignment.paginas)) {
      throw new OperationError(400, "Un escenario necesita paginas (array)");
    }
    if (!["playlist", "escenario", "ninguna"].includes(tipo)) {
      throw new OperationError(400, `Tipo de asignación desconocido: ${tipo}`);
    }
    device.asignacion = structuredClone(assignment);
    return this.#changed(device);
  }

  updateSettings(dspUuid, changes) {
    const device = this.#live(dspUuid);
    if (typeof changes !== "object" || changes === null || Array.isArray(changes)) {
      throw new OperationError(400, "Los ajustes deben ser un objeto");
    }
    for (const [name, value] of Object.entries(changes)) {
      const check = SETTING_CHECKS[name];
      if (!check) throw new OperationError(400, `Ajuste desconocido: ${name}`);
      if (!check(value)) throw new OperationError(400, `Valor inválido para ${name}`);
    }
    Object.assign(device.ajustes, changes);
    return this.#changed(device);
  }

  /** Any `cmdTipo` is accepted: a device must cope with types it does not know. */
  queueCommand(dspUuid, cmdTipo, cmdPayload) {
    const device = this.#live(dspUuid);
    if (typeof cmdTipo !== "string" || cmdTipo === "") {
      throw new OperationError(400, "cmdTipo debe ser un texto no vacío");
    }
    const record = { cmdUuid: randomUUID(), cmdTipo };
    if (cmdPayload !== undefined) record.cmdPayload = cmdPayload;
    const command = { ...record, creadoEn: iso(), estado: "pendiente", acks: [] };
    device.comandos.push(command);
    this.emit("comando", device, record);
    return command;
  }

  /** Pushes "sync" without changing anything. */
  pushSync(dspUuid) {
    const device = this.#live(dspUuid);
    this.emit("sync", device);
    return device;
  }

  revoke(dspUuid) {
    const device = this.device(dspUuid);
    if (device.revocado) return device;
    device.revocado = true;
    device.revocadoEn = iso();
    this.#byToken.delete(device.dspToken);
    this.emit("revocado", device);
    return device;
  }

  // ----- device reports

  acknowledge(device, cmdUuid, { exito, error }) {
    const command = device.comandos.find((c) => c.cmdUuid === cmdUuid);
    if (!command) throw new OperationError(404, `Comando desconocido: ${cmdUuid}`);
    if (typeof exito !== "boolean") throw new OperationError(400, "exito debe ser booleano");
    command.estado = exito ? "completado" : "fallido";
    command.acks.push({ exito, ...(error === undefined ? {} : { error }), en: iso() });
    return command;
  }

  recordHeartbeat(device) {
    device.heartbeats += 1;
    device.ultimoHeartbeat = iso();
  }

  recordSync(device, { version, sincronizado }) {
    device.syncs.push({ version, sincronizado, en: iso() });
  }

  recordPlayback(device, eventos) {
    if (!Array.isArray(eventos)) throw new OperationError(400, "eventos debe ser un array");
    const receivedAt = iso();
    for (const event of eventos) device.reproducciones.push({ ...event, recibidoEn: receivedAt });
    return eventos.length;
  }

  recordNowPlaying(device, payload) {
    device.reproduciendo = payload;
    device.reproduciendoEn = iso();
  }

  // ----- lifecycle

  reset() {
    for (const device of this.#devices.values()) this.revoke(device.dspUuid);
    this.#codes.clear();
    this.#devices.clear();
    this.#byToken.clear();
  }

  stop() {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
  }

  #live(dspUuid) {
    const device = this.device(dspUuid);
    if (device.revocado) throw new OperationError(409, "El dispositivo está revocado");
    return device;
  }

  #changed(device) {
    device.version += 1;
    this.emit("sync", device);
    return device;
  }

  #codeStatus(code) {
    if (code.dspUuid) return "vinculado";
    return Date.now() >= code.expiraEn ? "expirado" : "pendiente";
  }

  #later(ms, fn) {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      fn();
    }, ms);
    this.#timers.add(timer);
  }
}
