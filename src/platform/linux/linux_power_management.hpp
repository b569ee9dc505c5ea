#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "platform/power_management.hpp"

namespace quorvia::platform {

// Sleep prevention through a logind "sleep" inhibitor (held by an open descriptor for the rest
// of the process's life) and display blanking through the X screen saver extension, which
// also holds off DPMS while suspended.
class LinuxPowerManagement final : public PowerManagement {
 public:
  LinuxPowerManagement();
  ~LinuxPowerManagement() override;

  void keep_system_awake() override;
  void allow_display_blanking(bool allowed) override;
  bool only_idle_standby() override;

 private:
  struct DisplayCloser {
    void operator()(Display* display) const;
  };

  bool inhibitor_requested_ = false;
  int inhibitor_fd_ = -1;
  // The screen saver stays suspended only while this connection lives.
  std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace quorvia::platform
