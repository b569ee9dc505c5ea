#pragma once

#include "platform/host_events.hpp"

namespace quorvia::platform {

// Polls the X server's DPMS state on the GLib main loop and reports every change to the page as
// "display-power-changed" (true for on, false for off). The first reading is the baseline. The
// watch belongs to its GLib timeout and lasts for the rest of the process.
void install_x11_display_state_watch(HostEvents& events);

}  // namespace quorvia::platform
