#include "platform/linux/linux_host_integration.hpp"

namespace quorvia::platform {

// X11 has no edge swipes to switch off.
void LinuxHostIntegration::disable_edge_swipe() {}

// Not built yet on Linux: the X11 key grabs of the lockdown.
void LinuxHostIntegration::install_keyboard_lockdown() {}

// Not built yet on Linux: the XDG autostart entry.
void LinuxHostIntegration::register_autostart() {}

// Not built yet on Linux: the DPMS state watch that reports "display-power-changed".
void LinuxHostIntegration::install_display_state_watch(Window& /*main*/, Shell& /*shell*/) {}

}  // namespace quorvia::platform
