#pragma once

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace quorvia::platform {

// Window operations on the GTK window that hosts the page.
class GtkPlayerWindow final : public Window {
 public:
  explicit GtkPlayerWindow(GtkWindow* window) : window_(window) {}

  Result<void> remove_decorations() override;
  Result<void> fullscreen_on_current_monitor() override;

  // The GtkWindow*.
  NativeWindowHandle native_handle() const override { return window_; }

 private:
  GtkWindow* window_;  // owned by GTK; outlives every command
};

}  // namespace quorvia::platform
