#include <windows.h>

#include "app/run.hpp"

// The player is a GUI-subsystem program: no console window opens with it. Its failure messages
// go to the standard error stream, which shows only when it is redirected.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return quorvia::app::run(); }
