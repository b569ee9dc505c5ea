#include "display/display_power.hpp"

namespace quorvia::display {

// Monitor power control is not built yet on this platform: the command behaves as on a
// machine that cannot switch its monitors, and the page's simulated switch-off covers it.
void set_display_power(bool /*on*/) {}

}  // namespace quorvia::display
