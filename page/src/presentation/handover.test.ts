import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeScheduler } from "../testing/fake-scheduler";
import { imageLoader, videoLoader, TWIN_CLASS, Handover, type AheadLoader } from "./handover";

const DELAY_MS = 300;

let scheduler: FakeScheduler;

beforeEach(() => {
  document.body.innerHTML =
    '<section id="pantalla"><video id="video" muted hidden style="object-fit: cover"></video></section>';
  scheduler = new FakeScheduler();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const byId = (id: string) => document.getElementById(id);

/** A loader that records what it is asked; `fail(i)` reports the i-th load as failed. */
function fakeLoader() {
  const loads: Array<{ element: HTMLVideoElement; url: string; onFail: () => void }> = [];
  const emptied: HTMLVideoElement[] = [];
  const loader: AheadLoader<HTMLVideoElement> = {
    load: (element, url, _signal, onFail) => loads.push({ element, url, onFail }),
    empty: (element) => emptied.push(element),
  };
  return { loader, loads, emptied, fail: (i: number) => loads[i]?.onFail() };
}

function mount(loader: AheadLoader<HTMLVideoElement> = fakeLoader().loader) {
  const original = byId("video") as HTMLVideoElement;
  const handover = new Handover(original, "video-siguiente", loader, (task) =>
    scheduler.despues(DELAY_MS, task),
  );
  return { handover, original };
}

describe("Handover", () => {
  it("makes an unseen twin beside the element, as declared and styled, and loads it a moment later", async () => {
    const { loader, loads } = fakeLoader();
    const { handover, original } = mount(loader);

    handover.prepare("blob:siguiente");
    const twin = byId("video-siguiente") as HTMLVideoElement;
    expect(original.nextElementSibling).toBe(twin);
    expect(twin.classList.contains(TWIN_CLASS)).toBe(true);
    expect(twin.hasAttribute("muted")).toBe(true);
    expect(twin.hidden).toBe(false);
    expect(twin.style.getPropertyValue("object-fit")).toBe("cover");
    expect(twin.hasAttribute("src")).toBe(false);
    expect(handover.elements).toEqual([original, twin]);

    await scheduler.advance(DELAY_MS - 1);
    expect(loads).toEqual([]);
    await scheduler.advance(1);
    expect(loads.map((c) => [c.element, c.url])).toEqual([[twin, "blob:siguiente"]]);
    // What is shown is untouched.
    expect(handover.element).toBe(original);
    expect(byId("video")).toBe(original);
  });

  it("puts a loading twin under the fixed id in the element's place, and empties the element later", async () => {
    const { loader, emptied } = fakeLoader();
    const { handover, original } = mount(loader);
    handover.prepare("blob:siguiente");
    await scheduler.advance(DELAY_MS);
    const twin = byId("video-siguiente");

    expect(handover.take("blob:siguiente")).toBe(true);
    expect(byId("video")).toBe(twin);
    expect(handover.element).toBe(twin);
    expect(byId("video-siguiente")).toBeNull();
    expect(twin?.hidden).toBe(true);
    expect(twin?.classList.contains(TWIN_CLASS)).toBe(false);
    expect(original.isConnected).toBe(false);
    expect(byId("pantalla")?.children).toHaveLength(1);
    expect(emptied).toEqual([]);
    await scheduler.advance(DELAY_MS);
    expect(emptied).toEqual([original]);
  });

  it.each([
    ["no twin was made", null, "blob:a", false, 0, false],
    ["the twin is for another address, which keeps it", "blob:b", "blob:a", true, 0, true],
    ["its load has not started, which drops it", "blob:a", "blob:a", false, 0, false],
    ["its load failed, which drops it", "blob:a", "blob:a", true, 1, false],
  ] as const)(
    "leaves the element as it is when %s",
    async (_testCase, prepared, requested, loaded, failures, follows) => {
      const fake = fakeLoader();
      const { handover, original } = mount(fake.loader);
      handover.prepare(prepared);
      if (loaded) await scheduler.advance(DELAY_MS);
      if (failures > 0) fake.fail(0);

      expect(handover.take(requested)).toBe(false);
      expect(byId("video")).toBe(original);
      expect(byId("video-siguiente") !== null).toBe(follows);
      if (!follows && prepared !== null) expect(fake.emptied).toHaveLength(1);
      // A dropped twin's load never starts afterwards.
      await scheduler.advance(DELAY_MS);
      expect(fake.loads).toHaveLength(loaded ? 1 : 0);
    },
  );

  it("replaces the twin for a new address, and keeps it for the same one", async () => {
    const fake = fakeLoader();
    const { handover } = mount(fake.loader);
    handover.prepare("blob:a");
    await scheduler.advance(DELAY_MS);
    const first = byId("video-siguiente");

    handover.prepare("blob:a");
    expect(byId("video-siguiente")).toBe(first);
    handover.prepare("blob:b");
    const second = byId("video-siguiente");
    expect(second).not.toBe(first);
    expect(first?.isConnected).toBe(false);
    expect(fake.emptied).toEqual([first]);
    await scheduler.advance(DELAY_MS);
    expect(fake.loads.map((c) => c.url)).toEqual(["blob:a", "blob:b"]);

    // The failure of a replaced load does not count against the new one.
    fake.fail(0);
    expect(handover.take("blob:b")).toBe(true);
    expect(byId("video")).toBe(second);
  });

  it("drops the twin for null, before or after its load started", async () => {
    const fake = fakeLoader();
    const { handover } = mount(fake.loader);
    handover.prepare("blob:a");
    handover.prepare(null);
    handover.prepare("blob:b");
    await scheduler.advance(DELAY_MS);
    const twin = byId("video-siguiente");
    handover.prepare(null);

    expect(byId("video-siguiente")).toBeNull();
    expect(fake.loads.map((c) => c.url)).toEqual(["blob:b"]);
    expect(fake.emptied).toHaveLength(2);
    expect(fake.emptied[1]).toBe(twin);
    expect(handover.take("blob:b")).toBe(false);
  });

  it("lets a twin that failed be made again for the same address", async () => {
    const fake = fakeLoader();
    const { handover } = mount(fake.loader);
    handover.prepare("blob:a");
    await scheduler.advance(DELAY_MS);
    fake.fail(0);

    handover.prepare("blob:a");
    await scheduler.advance(DELAY_MS);
    expect(fake.loads.map((c) => c.url)).toEqual(["blob:a", "blob:a"]);
    expect(handover.take("blob:a")).toBe(true);
  });
});

describe("the loaders", () => {
  function errorOf(media: HTMLMediaElement, error: { code: number } | null) {
    Object.defineProperty(media, "error", { value: error, configurable: true });
    media.dispatchEvent(new Event("error"));
  }

  it.each([
    ["an error of its source", { code: 4 }, false],
    ["an error event left over from an earlier source", null, true],
  ])("a video is loaded muted and in full, and %s decides", async (_testCase, error, taken) => {
    const { handover } = mount(videoLoader);
    handover.prepare("blob:video");
    await scheduler.advance(DELAY_MS);
    const twin = byId("video-siguiente") as HTMLVideoElement;
    expect([twin.muted, twin.preload, twin.getAttribute("src")]).toEqual([
      true,
      "auto",
      "blob:video",
    ]);

    errorOf(twin, error);
    expect(handover.take("blob:video")).toBe(taken);
  });

  it("an emptied video is paused and has no source", () => {
    const video = byId("video") as HTMLVideoElement;
    video.src = "blob:video";
    const pause = vi.spyOn(video, "pause");
    videoLoader.empty(video);
    expect(pause).toHaveBeenCalled();
    expect(video.hasAttribute("src")).toBe(false);
  });

  it.each([
    ["decodes", "ok", true],
    ["cannot be decoded", "decoding", false],
    ["fails to load", "error", false],
  ])("an image is decoded ahead, and is taken only when it %s", async (_testCase, as, taken) => {
    document.body.innerHTML = '<section><img id="imagen" alt="" hidden /></section>';
    const decode = vi
      .spyOn(HTMLImageElement.prototype, "decode")
      .mockImplementation(() =>
        as === "decoding"
          ? Promise.reject(new DOMException("bad image", "EncodingError"))
          : Promise.resolve(),
      );
    const imagen = byId("imagen") as HTMLImageElement;
    const handover = new Handover(imagen, "imagen-siguiente", imageLoader, (task) =>
      scheduler.despues(DELAY_MS, task),
    );
    handover.prepare("blob:imagen");
    await scheduler.advance(DELAY_MS);
    const twin = byId("imagen-siguiente") as HTMLImageElement;
    expect(twin.getAttribute("src")).toBe("blob:imagen");
    expect(decode.mock.contexts).toEqual([twin]);
    if (as === "error") twin.dispatchEvent(new Event("error"));

    expect(handover.take("blob:imagen")).toBe(taken);
    expect(byId("imagen") === twin).toBe(taken);
  });
});
