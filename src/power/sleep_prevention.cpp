/*
 * Requires the system first, then the display according to `display_on`.
 */
#include "power/sleep_prevention.hpp"

namespace quorvia::power {

void prevent_sleep(platform::PowerManagement& power, bool display_on) {
  power.keep_system_awake();
  power.allow_display_blanking(!display_on);
}

}  // namespace quorvia::power
