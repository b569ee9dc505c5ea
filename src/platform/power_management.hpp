#pragma once

namespace quorvia::platform {

class PowerManagement {
 public:
  virtual ~PowerManagement() = default;
  // Keeps the machine from sleeping for the rest of the process's life. Repeated calls are
  // harmless; failures are silent.
  virtual void keep_system_awake() = 0;
  // Whether the display may blank (and power down) when idle. Failures are silent.
  virtual void allow_display_blanking(bool allowed) = 0;
  // True when the machine's only low-power state is the suspend-to-idle kind, where switching
  // the display off would put the whole machine to sleep. False when it cannot be told.
  virtual bool only_idle_standby() = 0;
};

}  // namespace quorvia::platform
