import { NativePlatform, hostIpcFromWindow } from "./native-platform";

const nativePlatform = new NativePlatform(hostIpcFromWindow());

document.addEventListener("DOMContentLoaded", () => {
  // The host only acknowledges the request; neither its answer nor a failure changes anything.
  nativePlatform.checkForUpdate().catch(() => undefined);
});
