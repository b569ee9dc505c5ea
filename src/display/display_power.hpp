#pragma once

#include "platform/display_control.hpp"

namespace quorvia::display {

// Switches the monitors off or on. Never fails once its argument is accepted.
void set_display_power(platform::DisplayControl& control, bool on);

}  // namespace quorvia::display
