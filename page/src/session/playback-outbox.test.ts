import { describe, expect, test, vi } from "vitest";

import type { ContentStore } from "../player/content-store";
import { flushMicrotasks } from "../testing/fake-scheduler";
import type { PlaybackEvent } from "./backend-client";
import type { BackendError } from "./backend-error";
import {
  PENDING_EVENT_LIMIT,
  PENDING_PLAYBACK_KEY,
  PlaybackOutbox,
  parsePendingBatches,
  type PlaybackSender,
} from "./playback-outbox";

const NETWORK: BackendError = { tipo: "red", mensaje: "Error de red al contactar el backend." };
const TIMEOUT: BackendError = {
  tipo: "red",
  mensaje: "Error de red al contactar el backend.",
  causa: new DOMException("Sin respuesta completa del backend en 30000 ms.", "TimeoutError"),
};
const SERVER: BackendError = { tipo: "servidor", mensaje: "Error de servidor.", status: 503 };
const AUTH: BackendError = { tipo: "autenticacion", mensaje: "Autenticación inválida." };
const UNREADABLE_OK: BackendError = {
  tipo: "servidor",
  mensaje: "Respuesta del servidor con un cuerpo inválido.",
  status: 200,
};

type Answer = { status: number } | { error: unknown };

function event(n: number): PlaybackEvent {
  const start = Date.UTC(2026, 0, 1, 10, 0, 0) + n * 3000;
  return {
    mulUuid: `m-${n}`,
    inicio: new Date(start).toISOString(),
    fin: new Date(start + 3000).toISOString(),
    duracionSeg: 3,
  };
}

const batch = (...ns: number[]) => ns.map(event);

/** The content store's one entry of pending proof of play; saves take a few turns, like the host. */
class FakeStore implements ContentStore {
  value: Uint8Array | null = null;
  saving = 0;
  mostSavingAtOnce = 0;
  loadFailure: unknown = null;

  async saveToDisk(key: string, bytes: Uint8Array<ArrayBuffer>): Promise<void> {
    expect(key).toBe(PENDING_PLAYBACK_KEY);
    this.saving += 1;
    this.mostSavingAtOnce = Math.max(this.mostSavingAtOnce, this.saving);
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.value = bytes.length === 0 ? null : bytes.slice();
    this.saving -= 1;
  }

  async loadFromDisk(key: string): Promise<Uint8Array<ArrayBuffer> | null> {
    expect(key).toBe(PENDING_PLAYBACK_KEY);
    if (this.loadFailure !== null) throw this.loadFailure;
    return this.value === null ? null : (this.value.slice() as Uint8Array<ArrayBuffer>);
  }

  get pending(): PlaybackEvent[][] {
    return this.value === null ? [] : parsePendingBatches(this.value);
  }

  storeText(text: string): void {
    this.value = new TextEncoder().encode(text);
  }
}

/** The backend's end: answers from a script, then the fallback; records what was sent. */
class FakeClient implements PlaybackSender {
  readonly sent: { token: string; eventos: PlaybackEvent[]; onDisk: PlaybackEvent[][] }[] = [];
  readonly script: Answer[] = [];
  fallback: Answer = { error: NETWORK };
  private inFlight = 0;
  mostInFlightAtOnce = 0;

  constructor(private readonly store: FakeStore) {}

  async reportPlayback(token: string, eventos: readonly PlaybackEvent[]): Promise<number> {
    this.sent.push({ token, eventos: [...eventos], onDisk: this.store.pending });
    this.inFlight += 1;
    this.mostInFlightAtOnce = Math.max(this.mostInFlightAtOnce, this.inFlight);
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.inFlight -= 1;
    const answer = this.script.shift() ?? this.fallback;
    if ("error" in answer) throw answer.error;
    return answer.status;
  }

  get bodies(): PlaybackEvent[][] {
    return this.sent.map((s) => s.eventos);
  }
}

/** Lets the outbox's chain of reads, writes and sends run to where it waits. */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await flushMicrotasks();
}

function mount(store = new FakeStore()) {
  const client = new FakeClient(store);
  const logger = { warn: vi.fn() };
  const outbox = new PlaybackOutbox({ store, client, console: logger });
  return { store, client, outbox, console: logger };
}

describe("a batch whose send fails", () => {
  test.each<[string, Answer, "kept" | "dropped" | "taken"]>([
    ["a network error", { error: NETWORK }, "kept"],
    ["no whole answer in time", { error: TIMEOUT }, "kept"],
    ["a server error", { error: SERVER }, "kept"],
    ["a refused token", { error: AUTH }, "kept"],
    ["too many requests (429)", { status: 429 }, "kept"],
    ["a refusal as malformed (400)", { status: 400 }, "dropped"],
    ["a refusal as malformed (422)", { status: 422 }, "dropped"],
    ["an accepted batch (201)", { status: 201 }, "taken"],
    ["an accepted batch whose answer cannot be read", { error: UNREADABLE_OK }, "taken"],
  ])("on %s is %s", async (_, answer, fate) => {
    const { store, client, outbox, console: logger } = mount();
    client.script.push(answer);
    outbox.open("tok");
    await outbox.report("tok", batch(1, 2));
    await settle();

    expect(client.sent.map((s) => [s.token, s.eventos])).toEqual([["tok", batch(1, 2)]]);
    expect(store.pending).toEqual(fate === "kept" ? [batch(1, 2)] : []);
    if (fate === "dropped") {
      expect(logger.warn).toHaveBeenCalledWith(
        "[debug] reproducciones rechazadas por el backend, se descartan 2 eventos",
      );
    } else {
      expect(logger.warn).not.toHaveBeenCalled();
    }
  });
});

test("a batch is on disk before it is sent", async () => {
  const { client, outbox } = mount();
  client.fallback = { status: 200 };
  outbox.open("tok");
  outbox.report("tok", batch(1)).catch(() => undefined);
  await settle();
  expect(client.sent).toEqual([{ token: "tok", eventos: batch(1), onDisk: [batch(1)] }]);
});

test("batches kept while the backend is out go out oldest first, one at a time, once it answers", async () => {
  const { store, client, outbox } = mount();
  outbox.open("tok");
  for (const n of [1, 2, 3]) {
    await outbox.report("tok", batch(n));
    await settle();
  }
  // Each new batch tried the oldest one again.
  expect(client.bodies).toEqual([batch(1), batch(1), batch(1)]);
  expect(store.pending).toEqual([batch(1), batch(2), batch(3)]);

  client.sent.length = 0;
  client.fallback = { status: 200 };
  void outbox.resend();
  await settle();
  expect(client.bodies).toEqual([batch(1), batch(2), batch(3)]);
  expect(client.mostInFlightAtOnce).toBe(1);
  expect(store.pending).toEqual([]);
});

test("a failed resend keeps that batch and every one after it", async () => {
  const { store, client, outbox } = mount();
  outbox.open("tok");
  for (const n of [1, 2, 3]) await outbox.report("tok", batch(n));
  await settle();

  client.sent.length = 0;
  client.script.push({ status: 200 }, { error: SERVER });
  void outbox.resend();
  await settle();
  expect(client.bodies).toEqual([batch(1), batch(2)]);
  expect(store.pending).toEqual([batch(2), batch(3)]);
});

test("after a restart the pending batches are read back and sent before new ones", async () => {
  const before = mount();
  before.outbox.open("tok");
  for (const n of [1, 2]) await before.outbox.report("tok", batch(n));
  await settle();

  // A new page on the same store, as after a kill: nothing of the old one survives but the disk.
  const after = mount(before.store);
  after.client.fallback = { status: 200 };
  after.outbox.open("tok");
  // Reported before the store was read back: it still goes after what was there.
  void after.outbox.report("tok", batch(3));
  await settle();
  expect(after.client.bodies).toEqual([batch(1), batch(2), batch(3)]);
  expect(after.store.pending).toEqual([]);
});

test("unlinking discards the pending batches and ignores the old session's late ones", async () => {
  const { store, client, outbox } = mount();
  outbox.open("tok-viejo");
  for (const n of [1, 2]) await outbox.report("tok-viejo", batch(n));
  await settle();

  await outbox.discard();
  expect(store.value).toBeNull();
  await outbox.report("tok-viejo", batch(3));

  client.sent.length = 0;
  client.fallback = { status: 200 };
  outbox.open("tok-nuevo");
  await outbox.report("tok-nuevo", batch(4));
  await settle();
  expect(client.sent.map((s) => [s.token, s.eventos])).toEqual([["tok-nuevo", batch(4)]]);
  expect(store.pending).toEqual([]);
});

test("an answer that arrives after unlinking changes nothing of the next session", async () => {
  const { store, client, outbox } = mount();
  client.fallback = { status: 200 };
  outbox.open("tok-viejo");
  void outbox.report("tok-viejo", batch(1));
  // The send is in flight: the old device is unlinked and the new one reports at once.
  await vi.waitFor(() => expect(client.sent).toHaveLength(1));
  void outbox.discard();
  client.fallback = { error: NETWORK };
  outbox.open("tok-nuevo");
  await outbox.report("tok-nuevo", batch(2));
  await settle();
  expect(store.pending).toEqual([batch(2)]);
});

describe("the limit of pending events", () => {
  const many = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => event(from + i));

  test.each([
    ["a new batch", [many(0, PENDING_EVENT_LIMIT)], [], many(PENDING_EVENT_LIMIT, 3), 3],
    [
      "the batches read back after a restart",
      [],
      [many(0, 4000), many(4000, 4000), many(8000, 4000)],
      [],
      2000,
    ],
  ])(
    "drops the oldest events beyond it, on %s, and says how many",
    async (_, reportedBefore, stored, reported, dropped) => {
      const store = new FakeStore();
      if (stored.length > 0)
        store.storeText(JSON.stringify(stored.map((eventos) => ({ eventos }))));
      const { outbox, console: logger } = mount(store);
      outbox.open("tok");
      for (const eventos of reportedBefore) await outbox.report("tok", eventos);
      if (reported.length > 0) await outbox.report("tok", reported);
      await settle();

      const all = [...reportedBefore, ...stored, reported].flat();
      expect(store.pending.flat()).toEqual(all.slice(dropped));
      expect(logger.warn).toHaveBeenCalledWith(
        `[debug] reproducciones pendientes: se descartan los ${dropped} eventos más antiguos (límite 10000)`,
      );
    },
  );
});

test.each([
  ["text that is not JSON", "{eventos"],
  ["JSON that is not a list", '{"eventos":[]}'],
  ["a batch without events", "[{}]"],
  ["an event without its end", '[{"eventos":[{"mulUuid":"m","inicio":"I","duracionSeg":1}]}]'],
])("a damaged stored entry (%s) is logged and ignored", async (_, text) => {
  const store = new FakeStore();
  store.storeText(text);
  const { client, outbox, console: logger } = mount(store);
  outbox.open("tok");
  await settle();
  expect(logger.warn).toHaveBeenCalledWith(
    "Falló leer reproducciones pendientes:",
    expect.any(Error),
  );
  expect(client.sent).toEqual([]);

  // The next batch replaces it.
  await outbox.report("tok", batch(1));
  expect(store.pending).toEqual([batch(1)]);
});

test("writes run one at a time and the last one holds every batch", async () => {
  const { store, outbox } = mount();
  outbox.open("tok");
  const written = Array.from({ length: 20 }, (_, n) => outbox.report("tok", batch(n)));
  await Promise.all(written);
  await settle();
  expect(store.mostSavingAtOnce).toBe(1);
  expect(store.pending).toEqual(Array.from({ length: 20 }, (_, n) => batch(n)));
});

test("a failed write is logged and the batch is still sent", async () => {
  const { store, client, outbox, console: logger } = mount();
  const failure = new Error("disco lleno");
  store.saveToDisk = () => Promise.reject(failure);
  client.fallback = { status: 200 };
  outbox.open("tok");
  await outbox.report("tok", batch(1));
  await settle();
  expect(logger.warn).toHaveBeenCalledWith("Falló guardar reproducciones pendientes:", failure);
  expect(client.bodies).toEqual([batch(1)]);
});
