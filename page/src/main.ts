import { startPage } from "./startup";
import { TimerScheduler } from "./common/scheduler";
import { captureConsole, captureWindowEvents } from "./log/console-capture";
import { PageLog } from "./log/page-log";
import { NativePlatform, hostIpcFromWindow } from "./native-platform";
import { createRequestOpener } from "./player/download";
import { createMediaDownloader } from "./player/media-download";
import { storedMediaAt } from "./player/stored-media";
import { backendFetch } from "./session/backend-fetch";

const platform = new NativePlatform(hostIpcFromWindow());

// First, so that the log has every console line of the page.
const report = console.warn.bind(console);
const pageLog = new PageLog({
  sink: platform,
  scheduler: new TimerScheduler(),
  clock: () => Date.now(),
  report,
});
captureConsole(console, pageLog);
captureWindowEvents(window, pageLog);

startPage({
  document,
  window,
  backendFetch,
  platform,
  storedMedia: storedMediaAt(window.location, (url, init) => fetch(url, init)),
  // Downloads stream into the host's content store as they arrive, and resume there.
  descargarArchivo: createMediaDownloader({ open: createRequestOpener(), store: platform }),
  createScheduler: () => new TimerScheduler(),
});
