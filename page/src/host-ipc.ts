/** One event delivered by the host; `payload` carries the event's JSON value. */
export interface HostEvent {
  readonly payload: unknown;
}

/**
 * Argument object of a host command: JSON values, and bytes for a Base64 text argument (the
 * transport sends them as their Base64).
 */
export type HostArgs = Readonly<
  Record<
    string,
    | string
    | number
    | boolean
    | readonly string[]
    | Uint8Array
    | readonly Readonly<Record<string, string | number>>[]
  >
>;

/** How the caller takes an answer. */
export interface InvokeOptions {
  /**
   * A long Base64 text answer may come as the bytes it encodes, decoded as it arrives, where the
   * engine can; any other answer stays as it is.
   */
  readonly bytes?: boolean;
}

/**
 * The transport the host injects before any page script runs. Every host (WebKitGTK, WebView2,
 * a browser test harness) provides exactly this object.
 */
export interface HostIpc {
  /** Fulfilled with the command's JSON answer; rejected with the host's error text. */
  invoke(name: string, args: HostArgs, options?: InvokeOptions): Promise<unknown>;
  /** Resolves to the id that `unlisten` takes. */
  listen(event: string, handler: (event: HostEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __QUORVIA_IPC__?: HostIpc;
  }
}
