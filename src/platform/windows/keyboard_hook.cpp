#include "platform/windows/keyboard_hook.hpp"

namespace quorvia::platform {
namespace {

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

}  // namespace quorvia::platform
