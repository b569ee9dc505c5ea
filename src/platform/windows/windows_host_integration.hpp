#pragma once

#include "platform/host_integration.hpp"
#include "platform/windows/keyboard_hook.hpp"

namespace quorvia::platform {

// The start-up steps of the lockdown and the display-state watch on Windows.
class WindowsHostIntegration final : public HostIntegration {
 public:
  // The user's policy value, and the full-screen touch policy of the player's window.
  void disable_edge_swipe(Window* main) override;
  void install_keyboard_lockdown() override;
  void register_autostart() override;
  void install_display_state_watch(Window& main, HostEvents& events) override;

 private:
  KioskKeyboardHookThread keyboard_hook_;
};

}  // namespace quorvia::platform
