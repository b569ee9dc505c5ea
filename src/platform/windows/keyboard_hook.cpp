/*
 * Swallows the shortcuts that the kiosk rules block, using a low-level keyboard hook on a
 * dedicated thread. The hook procedure turns a key press into a KeyStroke and leaves the decision
 * to kiosk::swallows. The thread reports its id and the hook's fate back to start(), and the
 * destructor uses both to end the message loop and join.
 */
#include "platform/windows/keyboard_hook.hpp"

#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace quorvia::platform {
namespace {

// The top bit tells that the key is down now; the other bits are masked out.
bool is_down(int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

}  // namespace

kiosk::LockdownKey lockdown_key(DWORD virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return kiosk::LockdownKey::escape;
    case VK_TAB:
      return kiosk::LockdownKey::tab;
    case VK_LWIN:
      return kiosk::LockdownKey::left_super;
    case VK_RWIN:
      return kiosk::LockdownKey::right_super;
    case VK_APPS:
      return kiosk::LockdownKey::context_menu;
    default:
      return kiosk::LockdownKey::other;
  }
}

kiosk::KeyStroke key_stroke(DWORD virtual_key, WPARAM message, bool ctrl_down, bool alt_down) {
  return kiosk::KeyStroke{.key = lockdown_key(virtual_key),
                          .key_down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN,
                          .ctrl_down = ctrl_down,
                          .alt_down = alt_down};
}

LRESULT CALLBACK kiosk_keyboard_hook(int code, WPARAM message, LPARAM event) {
  // Only presses are judged, so the release of a swallowed key still passes on. An event with a
  // negative code must go to the next hook unexamined.
  if (code >= 0 && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(event);
    const bool alt = is_down(VK_MENU);
    const bool ctrl = is_down(VK_CONTROL);
    if (kiosk::swallows(key_stroke(key.vkCode, message, ctrl, alt))) return 1;
  }
  return CallNextHookEx(nullptr, code, message, event);
}

HHOOK install_kiosk_keyboard_hook() {
  // The executable's own module: a global hook without one is refused on some Windows versions
  // (ERROR_HOOK_NEEDS_HMOD).
  return SetWindowsHookExW(WH_KEYBOARD_LL, &kiosk_keyboard_hook, GetModuleHandleW(nullptr), 0);
}

bool KioskKeyboardHookThread::start() {
  // A joinable thread means an earlier start got its answer, which is repeated even if the hook
  // was refused. Only a failure to create the thread leaves room for another try.
  if (thread_.joinable()) return hooked_;
  struct Started {
    DWORD thread_id;
    bool hooked;
  };
  // Shared: the thread may still be inside set_value when this one has its answer.
  auto started = std::make_shared<std::promise<Started>>();
  std::future<Started> result = started->get_future();
  try {
    thread_ = std::thread([started] {
      MSG message;
      // The thread's message queue exists before anyone posts to it.
      PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
      const HHOOK hook = install_kiosk_keyboard_hook();
      // Answers before the loop, which runs until WM_QUIT: any later and start() would wait
      // forever.
      started->set_value({GetCurrentThreadId(), hook != nullptr});
      if (hook == nullptr) return;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      UnhookWindowsHookEx(hook);
    });
  } catch (const std::system_error&) {
    return false;
  }
  const Started answer = result.get();
  thread_id_ = answer.thread_id;
  hooked_ = answer.hooked;
  return hooked_;
}

KioskKeyboardHookThread::~KioskKeyboardHookThread() {
  if (!thread_.joinable()) return;
  // Without a hook the thread returns by itself. With one, WM_QUIT ends the loop and the thread
  // removes its own hook before the join completes.
  if (hooked_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

}  // namespace quorvia::platform
