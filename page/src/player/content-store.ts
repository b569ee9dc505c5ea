import type { Bytes } from "./download";

/** The part of the host adapter that keeps whole values in the content store, keyed by name. */
export interface ContentStore {
  saveToDisk(key: string, bytes: Bytes): Promise<void>;
  loadFromDisk(key: string): Promise<Bytes | null>;
}
