#pragma once

#include "platform/display_control.hpp"

namespace quorvia::platform {

// Monitor power by broadcasting SC_MONITORPOWER to the top-level windows (2 s for each window
// that answers slowly, none for a hung one) and the pointer nudge by SendInput. Results are
// not looked at: both are best-effort.
class Win32DisplayControl final : public DisplayControl {
 public:
  void force_power(bool on) override;
  void nudge_pointer(int dx) override;
};

}  // namespace quorvia::platform
