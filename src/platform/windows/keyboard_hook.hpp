#pragma once

#include <windows.h>

#include <thread>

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

// Installs the hook for the whole desktop on the calling thread, which must pump messages. Null
// when the system refuses it.
HHOOK install_kiosk_keyboard_hook();

// The hook on a thread of its own that does nothing but pump its messages. The system calls a
// low-level hook on its thread and silently removes one that does not answer within
// LowLevelHooksTimeout (at most a second): on the UI thread any slow moment would end the
// lockdown. The hook stays until this object goes.
class KioskKeyboardHookThread {
 public:
  KioskKeyboardHookThread() = default;
  ~KioskKeyboardHookThread();
  KioskKeyboardHookThread(const KioskKeyboardHookThread&) = delete;
  KioskKeyboardHookThread& operator=(const KioskKeyboardHookThread&) = delete;

  // True once the hook is in place; false when no thread could start or the system refused the
  // hook. A second call does nothing more.
  bool start();

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  bool hooked_ = false;
};

}  // namespace quorvia::platform
