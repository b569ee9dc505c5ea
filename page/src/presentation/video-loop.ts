/**
 * Loops a video by loading its source afresh at each end instead of with `loop`: WebKitGTK failed
 * to decode the second pass of a blob: video that loops or is sought back to 0, and restarted it
 * early. A fresh load plays the whole clip every pass, on Chromium as well; for a media address
 * it only reads the file from the host's store again.
 */
export function loopOnEnd(video: HTMLVideoElement, start: (video: HTMLVideoElement) => void): void {
  video.loop = false;
  video.addEventListener("ended", () => {
    video.load();
    start(video);
  });
}
