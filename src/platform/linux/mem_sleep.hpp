#pragma once

#include <string_view>

namespace quorvia::platform {

// Reads the kernel's list of suspend modes (as in /sys/power/mem_sleep, the selected one in
// brackets): true when it offers suspend-to-idle and no deep sleep.
bool offers_only_idle_standby(std::string_view mem_sleep);

}  // namespace quorvia::platform
