/**
 * Loops a video by loading its source afresh at each end instead of with `loop`: WebKitGTK fails
 * to decode the second pass of a blob: video that loops or is sought back to 0, and restarts it
 * early. A fresh load plays the whole clip every pass, on Chromium as well.
 */
export function loopOnEnd(video: HTMLVideoElement, start: (video: HTMLVideoElement) => void): void {
  video.loop = false;
  video.addEventListener("ended", () => {
    video.load();
    start(video);
  });
}
