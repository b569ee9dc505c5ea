#pragma once

#include <windows.h>

#include "kiosk/keyboard_lockdown.hpp"

namespace quorvia::platform {

// The key the lockdown rules judge for a virtual-key code.
kiosk::LockdownKey lockdown_key(DWORD virtual_key);

// One keyboard event as the lockdown rules see it: `message` is the hook's wParam.
kiosk::KeyStroke key_stroke(DWORD virtual_key, WPARAM message, bool ctrl_down, bool alt_down);

// The low-level keyboard hook procedure (WH_KEYBOARD_LL): swallows what the shared key rules
// swallow, reading Ctrl and Alt from the asynchronous key state (either key of each pair), and
// passes every other event on. It keeps no state.
LRESULT CALLBACK kiosk_keyboard_hook(int code, WPARAM message, LPARAM event);

// Installs the hook for the whole desktop on the calling thread, which must pump messages. The
// player never removes it; null when the system refuses it.
HHOOK install_kiosk_keyboard_hook();

}  // namespace quorvia::platform
