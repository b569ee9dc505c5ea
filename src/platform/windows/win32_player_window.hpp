#pragma once

#include <windows.h>

#include "platform/window.hpp"

namespace quorvia::platform {

// The player's top-level window as the host's commands act on it.
class Win32PlayerWindow final : public Window {
 public:
  explicit Win32PlayerWindow(HWND window) : window_(window) {}

  Result<void> remove_decorations() override;
  // Covers the whole monitor that holds most of the window, over the taskbar, without changing
  // the display mode.
  Result<void> fullscreen_on_current_monitor() override;
  NativeWindowHandle native_handle() const override { return window_; }

 private:
  HWND window_;
};

}  // namespace quorvia::platform
