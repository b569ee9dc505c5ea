import { startPage } from "./startup";
import { TimerScheduler } from "./common/scheduler";
import { NativePlatform, hostIpcFromWindow } from "./native-platform";
import { crearUrlLocal, descargarArchivo } from "./player/download";
import { storedMediaAt } from "./player/stored-media";
import { backendFetch } from "./session/backend-fetch";

startPage({
  document,
  window,
  backendFetch,
  platform: new NativePlatform(hostIpcFromWindow()),
  storedMedia: storedMediaAt(window.location, (url, init) => fetch(url, init)),
  descargarArchivo,
  crearUrlLocal,
  createScheduler: () => new TimerScheduler(),
});
