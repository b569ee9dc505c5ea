#pragma once

#include <functional>
#include <optional>

#include "platform/display_control.hpp"

namespace quorvia::display {

// True for every state in which the display shows something (dimmed, standby and suspend
// included), false only when it is off.
bool counts_as_on(platform::DisplayState state);

// Turns successive readings of the display state into on/off reports: the first readable reading
// is the baseline and is not reported; every later change is reported once. Unreadable readings
// neither report nor reset the baseline.
class DisplayStateWatch {
 public:
  using Report = std::function<void(bool on)>;

  DisplayStateWatch(platform::DisplayStateSource& source, Report report);

  // Takes one reading and reports it when it differs from the last one reported or taken.
  void poll();

 private:
  platform::DisplayStateSource& source_;
  Report report_;
  std::optional<bool> last_on_;
};

}  // namespace quorvia::display
