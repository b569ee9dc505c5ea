/*
 * Runs the Windows start-up steps by forwarding each to its helper and discarding the result, so a
 * failed step is not reported to the caller.
 */
#include "platform/windows/windows_host_integration.hpp"

#include <windows.h>

#include "platform/host_events.hpp"
#include "platform/window.hpp"
#include "platform/windows/autostart.hpp"
#include "platform/windows/edge_swipe.hpp"
#include "platform/windows/keyboard_hook.hpp"
#include "platform/windows/win32_display_state_watch.hpp"

namespace quorvia::platform {

void WindowsHostIntegration::disable_edge_swipe(Window* main) {
  (void)write_edge_swipe_policy();
  // The policy value above is written even without a window; only the per-window step needs a
  // native handle.
  if (main != nullptr && main->native_handle() != nullptr) {
    (void)disable_edge_swipe_on(static_cast<HWND>(main->native_handle()));
  }
}

// On a thread of its own: nothing the UI thread does can make the system drop it.
void WindowsHostIntegration::install_keyboard_lockdown() { (void)keyboard_hook_.start(); }

void WindowsHostIntegration::register_autostart() { (void)register_run_value(); }

// The callback keeps a reference to `events`, so that object must stay alive as long as display
// changes can still arrive.
void WindowsHostIntegration::install_display_state_watch(Window& main, HostEvents& events) {
  const auto window = static_cast<HWND>(main.native_handle());
  if (window == nullptr) return;
  (void)platform::install_display_state_watch(
      window, [&events](bool on) { events.emit("display-power-changed", on); });
}

}  // namespace quorvia::platform
