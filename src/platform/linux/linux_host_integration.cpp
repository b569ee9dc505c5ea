#include "platform/linux/linux_host_integration.hpp"

#include <utility>

#include "platform/linux/x11_display_state_watch.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace quorvia::platform {

LinuxHostIntegration::LinuxHostIntegration(std::string identifier)
    : identifier_(std::move(identifier)) {}

// X11 has no edge swipes to switch off.
void LinuxHostIntegration::disable_edge_swipe(Window* /*main*/) {}

void LinuxHostIntegration::install_keyboard_lockdown() { keyboard_lockdown_.install(); }

// Rewritten at every start, so the entry follows the executable when it moves.
void LinuxHostIntegration::register_autostart() {
  (void)write_autostart_entry(folders_.config_home(), identifier_, running_executable_path(),
                              files_);
}

// DPMS state is server-wide on X11: the window does not narrow it down.
void LinuxHostIntegration::install_display_state_watch(Window& /*main*/, HostEvents& events) {
  install_x11_display_state_watch(events);
}

}  // namespace quorvia::platform
