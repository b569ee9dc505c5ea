#include "display/display_power.hpp"

namespace quorvia::display {

void set_display_power(platform::DisplayControl& control, bool on) {
  control.force_power(on);
  if (!on) return;
  // Some monitors only wake on input, and the idle timers restart with it; one pixel there and
  // back leaves the pointer where it was.
  control.nudge_pointer(1);
  control.nudge_pointer(-1);
}

}  // namespace quorvia::display
