#pragma once

namespace quorvia::display {

// Switches every monitor off or on. Never fails once its argument is accepted.
void set_display_power(bool on);

}  // namespace quorvia::display
