#include "platform/windows/windows_host_integration.hpp"

#include <utility>

#include "platform/shell.hpp"
#include "platform/windows/autostart.hpp"
#include "platform/windows/edge_swipe.hpp"
#include "platform/windows/keyboard_hook.hpp"
#include "platform/windows/win32_display_state_watch.hpp"

namespace quorvia::platform {

WindowsHostIntegration::WindowsHostIntegration(std::function<HWND(Window&)> handle_of)
    : handle_of_(std::move(handle_of)) {}

void WindowsHostIntegration::disable_edge_swipe() { (void)write_edge_swipe_policy(); }

// The hook stays until the process ends; its handle is never needed.
void WindowsHostIntegration::install_keyboard_lockdown() { (void)install_kiosk_keyboard_hook(); }

void WindowsHostIntegration::register_autostart() { (void)register_run_value(); }

void WindowsHostIntegration::install_display_state_watch(Window& main, Shell& shell) {
  HWND window = handle_of_(main);
  if (window == nullptr) return;
  (void)platform::install_display_state_watch(
      window, [&shell](bool on) { shell.emit("display-power-changed", on); });
}

}  // namespace quorvia::platform
