#pragma once

#include <windows.h>

#include <functional>

#include "platform/host_integration.hpp"

namespace quorvia::platform {

// The start-up steps of the lockdown and the display-state watch on Windows.
class WindowsHostIntegration final : public HostIntegration {
 public:
  // `handle_of` gives the native window handle behind a window of the shell.
  explicit WindowsHostIntegration(std::function<HWND(Window&)> handle_of);

  void disable_edge_swipe() override;
  void install_keyboard_lockdown() override;
  void register_autostart() override;
  void install_display_state_watch(Window& main, Shell& shell) override;

 private:
  std::function<HWND(Window&)> handle_of_;
};

}  // namespace quorvia::platform
