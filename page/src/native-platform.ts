import type { HostArgs, HostIpc } from "./host-ipc";
import type { LogEntry, LogSink } from "./log/page-log";
import type { EngineMemoryReading } from "./player/screen-recovery";

/** Anything the web engine builds a binary object from. */
export type ByteSource = Uint8Array<ArrayBuffer> | ArrayBuffer | Blob;

export type DisplayPowerListener = (on: boolean) => void;

/** Told the host's figures, or null when its payload carried none it could read. */
export type EngineMemoryListener = (reading: EngineMemoryReading | null) => void;

/** A media download the host keeps as it arrives: its bytes so far and its first answer's facts. */
export interface PartialMediaState {
  readonly size: number;
  readonly total: number;
  readonly validator: string;
}

const DISPLAY_POWER_CHANGED = "display-power-changed";
const ENGINE_MEMORY_HIGH = "engine-memory-high";
const BASE64_DATA_PREFIX = "data:application/octet-stream;base64,";

/** The transport the host injected; without it the page cannot reach the host at all. */
export function hostIpcFromWindow(win: Window = window): HostIpc {
  const ipc = win.__QUORVIA_IPC__;
  if (!ipc) {
    throw new Error("window.__QUORVIA_IPC__ is missing: the page must run inside the Quorvia host");
  }
  return ipc;
}

/**
 * The page's adapter over the host commands. It catches nothing: every rejection reaches the
 * caller unchanged, and each caller decides what a failure means.
 */
export class NativePlatform implements LogSink {
  constructor(private readonly ipc: HostIpc) {}

  async enterKiosk(): Promise<void> {
    await this.ipc.invoke("enter_kiosk", {});
  }

  async preventSleep(on: boolean): Promise<void> {
    await this.ipc.invoke("prevent_sleep", { on });
  }

  async setDisplayPower(on: boolean): Promise<void> {
    await this.ipc.invoke("set_display_power", { on });
  }

  async esModernStandbyOnly(): Promise<boolean> {
    return this.invokeForBoolean("es_modern_standby_only", {});
  }

  async setBrightness(nivel: number): Promise<boolean> {
    return this.invokeForBoolean("set_brightness", { nivel });
  }

  // The transport sends bytes as their Base64, encoding a long value part by part. Bytes in an
  // array are handed to the transport before this returns, so that a write asked for just before
  // a frame starts reaches the host even if the frame then freezes the page.
  saveToDisk(key: string, bytes: ByteSource): Promise<void> {
    if (bytes instanceof Blob) {
      return asByteArray(bytes).then((array) => this.save(key, array));
    }
    return this.save(key, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  }

  async loadFromDisk(key: string): Promise<Uint8Array<ArrayBuffer> | null> {
    return this.invokeForBytes("load_from_disk", { key });
  }

  async guardarSecreto(key: string, bytes: ByteSource): Promise<void> {
    await this.ipc.invoke("guardar_secreto", { key, dataBase64: await asByteArray(bytes) });
  }

  async leerSecreto(key: string): Promise<Uint8Array<ArrayBuffer> | null> {
    return this.invokeForBytes("leer_secreto", { key });
  }

  /**
   * Removes the stored media files of every id not in `keep`; resolves to how many went. The host
   * touches only media files: the last-known content, the screen-off flag and secrets stay.
   */
  async removeUnusedMedia(keep: readonly string[]): Promise<number> {
    const answer = await this.ipc.invoke("remove_unused_media", { keep });
    if (typeof answer !== "number") {
      throw new TypeError(`remove_unused_media answered ${describe(answer)} instead of a number`);
    }
    return answer;
  }

  /** Console lines for the host's log, with how many were dropped before they could be sent. */
  async writeLog(entries: readonly LogEntry[], dropped: number): Promise<void> {
    await this.ipc.invoke("write_log", { entries, dropped });
  }

  /** The media id's partial download in the content store, or null without one. */
  async partialMedia(id: string): Promise<PartialMediaState | null> {
    const answer = await this.ipc.invoke("partial_media", { id });
    if (answer === null) return null;
    if (isPartialState(answer)) return answer;
    throw new TypeError(
      `partial_media answered ${describe(answer)} instead of {size, total, validator} or null`,
    );
  }

  /** A new, empty partial of the object announced with `total` bytes and `validator`. */
  async beginPartialMedia(id: string, total: number, validator: string): Promise<void> {
    await this.ipc.invoke("begin_partial_media", { id, total, validator });
  }

  /** Adds a piece (a few MiB at most) where the partial ends; resolves to its new size. */
  async appendPartialMedia(
    id: string,
    offset: number,
    piece: Uint8Array<ArrayBuffer>,
  ): Promise<number> {
    const answer = await this.ipc.invoke("append_partial_media", { id, offset, dataBase64: piece });
    if (typeof answer !== "number") {
      throw new TypeError(`append_partial_media answered ${describe(answer)} instead of a number`);
    }
    return answer;
  }

  /** Makes the partial the stored file, once whole and checked; else rejects with why. */
  async completePartialMedia(id: string): Promise<void> {
    await this.ipc.invoke("complete_partial_media", { id });
  }

  async discardPartialMedia(id: string): Promise<void> {
    await this.ipc.invoke("discard_partial_media", { id });
  }

  async checkForUpdate(): Promise<void> {
    await this.ipc.invoke("check_for_update", {});
  }

  /** Resolves to the function that ends the subscription on the page and on the host. */
  async onDisplayPowerChanged(listener: DisplayPowerListener): Promise<() => Promise<void>> {
    const id = await this.ipc.listen(DISPLAY_POWER_CHANGED, ({ payload }) => {
      if (typeof payload === "boolean") {
        listener(payload);
      } else {
        console.warn(`${DISPLAY_POWER_CHANGED} ignored: payload is ${describe(payload)}`);
      }
    });
    return () => this.ipc.unlisten(DISPLAY_POWER_CHANGED, id);
  }

  /**
   * The host's warning that its web engine uses more memory than it should. A payload without
   * the figures is logged and still delivered, as null: the warning is what matters.
   */
  async onEngineMemoryHigh(listener: EngineMemoryListener): Promise<() => Promise<void>> {
    const id = await this.ipc.listen(ENGINE_MEMORY_HIGH, ({ payload }) => {
      const reading = memoryReading(payload);
      if (reading === null) {
        console.warn(
          `${ENGINE_MEMORY_HIGH}: payload is ${describe(payload)}, not {usedMiB, ceilingMiB}; acted on all the same`,
        );
      }
      listener(reading);
    });
    return () => this.ipc.unlisten(ENGINE_MEMORY_HIGH, id);
  }

  private async save(key: string, bytes: Uint8Array<ArrayBuffer>): Promise<void> {
    await this.ipc.invoke("save_to_disk", { key, dataBase64: bytes });
  }

  private async invokeForBoolean(command: string, args: HostArgs): Promise<boolean> {
    const answer = await this.ipc.invoke(command, args);
    if (typeof answer !== "boolean") {
      throw new TypeError(`${command} answered ${describe(answer)} instead of a boolean`);
    }
    return answer;
  }

  // An empty stored value reads back as absent, so clearing a key is saving zero bytes.
  private async invokeForBytes(
    command: string,
    args: HostArgs,
  ): Promise<Uint8Array<ArrayBuffer> | null> {
    const answer = await this.ipc.invoke(command, args, { bytes: true });
    if (answer instanceof Uint8Array && answer.buffer instanceof ArrayBuffer) {
      return answer.length === 0
        ? null
        : new Uint8Array(answer.buffer, answer.byteOffset, answer.length);
    }
    if (answer === null || answer === "") {
      return null;
    }
    if (typeof answer !== "string") {
      throw new TypeError(`${command} answered ${describe(answer)} instead of Base64 text or null`);
    }
    return base64ToBytes(answer);
  }
}

function memoryReading(payload: unknown): EngineMemoryReading | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { usedMiB, ceilingMiB } = payload as Record<string, unknown>;
  const isMiB = (value: unknown): value is number =>
    typeof value === "number" && Number.isFinite(value) && value >= 0;
  return isMiB(usedMiB) && isMiB(ceilingMiB) ? { usedMiB, ceilingMiB } : null;
}

async function asByteArray(bytes: ByteSource): Promise<Uint8Array<ArrayBuffer>> {
  if (bytes instanceof Blob) return new Uint8Array(await bytes.arrayBuffer());
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

/** The engine's own Base64 decoder, where it has one. */
export interface NativeBase64 {
  decode(text: string): Uint8Array<ArrayBuffer>;
}

interface Uint8ArrayConstructorWithBase64 {
  fromBase64?: (text: string) => Uint8Array<ArrayBuffer>;
}

/** WebKitGTK 2.50 and current Chromium decode natively: no copy through a data address. */
export function engineBase64(): NativeBase64 | null {
  const fromBase64 = (Uint8Array as Uint8ArrayConstructorWithBase64).fromBase64;
  if (typeof fromBase64 !== "function") return null;
  return { decode: (text) => fromBase64(text) };
}

const nativeBase64 = engineBase64();

export async function base64ToBytes(
  text: string,
  native: NativeBase64 | null = nativeBase64,
): Promise<Uint8Array<ArrayBuffer>> {
  return native ? native.decode(text) : base64ToBytesThroughDataAddresses(text);
}

// WebKitGTK's data-address loader refuses values above about 21 MiB, and media files are larger:
// the fallback decodes the text in slices of whole Base64 quads and joins the bytes.
const BASE64_SLICE_CHARS = 4 * 1024 * 1024;

export async function base64ToBytesThroughDataAddresses(
  text: string,
  sliceChars = BASE64_SLICE_CHARS,
): Promise<Uint8Array<ArrayBuffer>> {
  if (sliceChars <= 0 || sliceChars % 4 !== 0) {
    throw new RangeError("Base64 slices must hold whole quads");
  }
  const slices: Uint8Array<ArrayBuffer>[] = [];
  for (let start = 0; start < text.length || start === 0; start += sliceChars) {
    const response = await fetch(BASE64_DATA_PREFIX + text.slice(start, start + sliceChars));
    slices.push(new Uint8Array(await response.arrayBuffer()));
  }
  if (slices.length === 1) return slices[0]!;
  const bytes = new Uint8Array(slices.reduce((total, slice) => total + slice.length, 0));
  let at = 0;
  for (const slice of slices) {
    bytes.set(slice, at);
    at += slice.length;
  }
  return bytes;
}

function describe(value: unknown): string {
  if (value === null || value === undefined) {
    return String(value);
  }
  if (Array.isArray(value)) {
    return "an array";
  }
  return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

function isPartialState(value: unknown): value is PartialMediaState {
  if (typeof value !== "object" || value === null) return false;
  const { size, total, validator } = value as Record<string, unknown>;
  return Number.isSafeInteger(size) && Number.isSafeInteger(total) && typeof validator === "string";
}
