/*
 * Applies the platform's settings for the main window in a fixed order, going on even when that
 * window does not exist.
 */
#include "app/setup_host.hpp"

namespace quorvia::app {

void setup_host(platform::Shell& shell, platform::HostIntegration& os,
                platform::HostEvents& events) {
  platform::Window* main = shell.window("main");
  os.disable_edge_swipe(main);
  os.install_keyboard_lockdown();
  os.register_autostart();
  // The watch takes the window by reference, so it needs the check; the edge-swipe step takes the
  // pointer, null or not.
  if (main != nullptr) os.install_display_state_watch(*main, events);
}

}  // namespace quorvia::app
