#pragma once

#include <optional>

namespace quorvia::platform {

// The power states a display reports. Dimmed, standby and suspend still count as on for the page.
enum class DisplayState { on, dimmed, standby, suspend, off };

// Monitor power and the synthetic input that wakes a monitor. Every call is best-effort: where
// the machine offers no way to do it, nothing happens.
class DisplayControl {
 public:
  virtual ~DisplayControl() = default;
  virtual void force_power(bool on) = 0;
  // Moves the pointer by dx pixels horizontally, as if the user had moved it.
  virtual void nudge_pointer(int dx) = 0;
};

// Where the display's current power state is read from.
class DisplayStateSource {
 public:
  virtual ~DisplayStateSource() = default;
  // nullopt when the state cannot be read right now.
  virtual std::optional<DisplayState> read_state() = 0;
};

}  // namespace quorvia::platform
