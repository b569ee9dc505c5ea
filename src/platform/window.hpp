#pragma once

#include "common/result.hpp"

namespace quorvia::platform {

// The operations the host's commands perform on the window that hosts the page.
class Window {
 public:
  virtual ~Window() = default;
  // Removes the title bar and the sizing border.
  virtual Result<void> remove_decorations() = 0;
  // Borderless full screen on the monitor that currently holds the window; the display mode
  // is not changed.
  virtual Result<void> fullscreen_on_current_monitor() = 0;
};

}  // namespace quorvia::platform
