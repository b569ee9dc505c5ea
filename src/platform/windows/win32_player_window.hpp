#pragma once

#include <windows.h>

#include <optional>

#include "platform/window.hpp"

namespace quorvia::platform {

// The player's top-level window as the host's commands act on it.
class Win32PlayerWindow final : public Window {
 public:
  explicit Win32PlayerWindow(HWND window) : window_(window) {}

  Result<void> remove_decorations() override;
  // Covers the whole monitor that holds most of the window, over the taskbar, without changing
  // the display mode; from then on the window follows its monitor (see follow_monitor()).
  Result<void> fullscreen_on_current_monitor() override;
  NativeWindowHandle native_handle() const override { return window_; }

  // For the window's procedure, before its own handling. Once full screen, the window covers its
  // monitor again whenever that may have changed: a new resolution or monitors added or removed
  // (WM_DISPLAYCHANGE), a new scale (WM_DPICHANGED, whose suggested rectangle is for a normal
  // window and is ignored) or a move, by anyone, that leaves the window off its monitor's
  // rectangle (WM_WINDOWPOSCHANGED). The answer for a message handled here; nothing for the
  // procedure to handle as before (WM_WINDOWPOSCHANGED always goes on, for WM_SIZE and WM_MOVE).
  std::optional<LRESULT> follow_monitor(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Result<void> cover_monitor();

  HWND window_;
  bool covering_ = false;   // full screen, for good
  bool following_ = false;  // inside a move of its own
};

}  // namespace quorvia::platform
