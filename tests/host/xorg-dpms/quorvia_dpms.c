/*
 * An Xorg module for the tests' own X server, never shipped. Debian's dummy video driver (the
 * only one that runs without a display device) gives its screen no DPMS, and without a screen
 * that has DPMS the server leaves out the DPMS extension. Loaded from the server's "Module"
 * section, this loads the dummy driver and gives each of its screens the server's own DPMS
 * handling (xf86DPMSSet, which asks each CRTC of the driver to change level: the dummy's accept
 * and do nothing). Levels, DPMS Enable/Disable and the wake on input are then the server's.
 */
#include <xorg-server.h>

#include <string.h>
#include <xf86.h>
#include <xf86Crtc.h>
#include <xf86Module.h>
#include <xf86Priv.h>

/* Xorg's module interface is a set of callbacks without a context: the wrapped entry points of
 * the one dummy driver are kept here. */
static Bool (*dummy_probe)(DriverPtr, int);
static ScreenInitProcPtr dummy_screen_init;

static Bool screen_init(ScreenPtr screen, int argc, char** argv) {
  if (!dummy_screen_init(screen, argc, argv)) return FALSE;
  return xf86DPMSInit(screen, xf86DPMSSet, 0);
}

/* The dummy driver makes its screens when probed, with their ScreenInit. */
static Bool probe(DriverPtr driver, int flags) {
  if (!dummy_probe(driver, flags)) return FALSE;
  for (int i = 0; i < xf86NumScreens; ++i) {
    ScrnInfoPtr screen = xf86Screens[i];
    if (screen->drv != driver || screen->ScreenInit == screen_init) continue;
    dummy_screen_init = screen->ScreenInit;
    screen->ScreenInit = screen_init;
  }
  return TRUE;
}

static void* setup(void* module, void* options, int* errmaj, int* errmin) {
  (void)options;
  if (!LoadSubModule(module, "dummy", NULL, NULL, NULL, NULL, errmaj, errmin)) return NULL;
  for (int i = 0; i < xf86NumDrivers; ++i) {
    DriverPtr driver = xf86DriverList[i];
    if (driver == NULL || strcmp(driver->driverName, "dummy") != 0) continue;
    dummy_probe = driver->Probe;
    driver->Probe = probe;
    return module;
  }
  xf86Msg(X_ERROR, "quorviadpms: the dummy video driver did not register\n");
  return NULL;
}

static XF86ModuleVersionInfo version = {.modname = "quorviadpms",
                                        .vendor = MODULEVENDORSTRING,
                                        ._modinfo1_ = MODINFOSTRING1,
                                        ._modinfo2_ = MODINFOSTRING2,
                                        .xf86version = XORG_VERSION_CURRENT,
                                        .majorversion = 0,
                                        .minorversion = 1,
                                        .abiclass = ABI_CLASS_EXTENSION,
                                        .abiversion = ABI_EXTENSION_VERSION,
                                        .moduleclass = MOD_CLASS_NONE};

_X_EXPORT XF86ModuleData quorviadpmsModuleData = {&version, setup, NULL};
