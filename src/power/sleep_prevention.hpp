#pragma once

#include "platform/power_management.hpp"

namespace quorvia::power {

// Keeps the machine awake while the player runs; `display_on` also keeps the display from
// blanking. The machine is never again allowed to sleep once this has been called.
void prevent_sleep(platform::PowerManagement& power, bool display_on);

}  // namespace quorvia::power
