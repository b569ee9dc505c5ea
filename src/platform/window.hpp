#pragma once

#include "common/result.hpp"

namespace quorvia::platform {

// The operating system's own handle of a window: the GtkWindow* under GTK, the HWND on Windows.
// Only code under src/platform/<os>/ looks inside it.
using NativeWindowHandle = void*;

// The operations the host's commands perform on the window that hosts the page.
class Window {
 public:
  virtual ~Window() = default;
  // Removes the title bar and the sizing border.
  virtual Result<void> remove_decorations() = 0;
  // Borderless full screen on the monitor that currently holds the window; the display mode
  // is not changed.
  virtual Result<void> fullscreen_on_current_monitor() = 0;
  // For platform code that asks the system about the window (which monitor shows it); null
  // when there is no system window behind this one.
  virtual NativeWindowHandle native_handle() const = 0;
};

}  // namespace quorvia::platform
