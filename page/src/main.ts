import { startPage } from "./startup";
import { TimerScheduler } from "./common/scheduler";
import { NativePlatform, hostIpcFromWindow } from "./native-platform";
import { crearUrlLocal, descargarArchivo } from "./player/download";
import { backendFetch } from "./session/backend-fetch";

startPage({
  document,
  window,
  backendFetch,
  platform: new NativePlatform(hostIpcFromWindow()),
  descargarArchivo,
  crearUrlLocal,
  createScheduler: () => new TimerScheduler(),
});
