import { arrancarPagina } from "./startup";
import { SchedulerDelMotor } from "./common/scheduler";
import { NativePlatform, hostIpcFromWindow } from "./native-platform";
import { crearUrlLocal, descargarArchivo } from "./player/download";
import { backendFetch } from "./session/backend-fetch";

arrancarPagina({
  documento: document,
  ventana: window,
  backendFetch,
  plataforma: new NativePlatform(hostIpcFromWindow()),
  descargarArchivo,
  crearUrlLocal,
  crearScheduler: () => new SchedulerDelMotor(),
});
