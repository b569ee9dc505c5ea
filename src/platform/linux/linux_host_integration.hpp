#pragma once

#include "platform/host_integration.hpp"

namespace quorvia::platform {

class LinuxHostIntegration final : public HostIntegration {
 public:
  void disable_edge_swipe() override;
  void install_keyboard_lockdown() override;
  void register_autostart() override;
  void install_display_state_watch(Window& main, Shell& shell) override;
};

}  // namespace quorvia::platform
