#pragma once

#include <string_view>

#include "platform/power_management.hpp"

namespace quorvia::power {

// Keeps the machine awake while the player runs; `display_on` also keeps the display from
// blanking. The machine is never again allowed to sleep once this has been called.
void prevent_sleep(platform::PowerManagement& power, bool display_on);

// Reads the kernel's list of suspend modes (as in /sys/power/mem_sleep, the selected one in
// brackets): true when it offers suspend-to-idle and no deep sleep.
bool offers_only_idle_standby(std::string_view mem_sleep);

}  // namespace quorvia::power
