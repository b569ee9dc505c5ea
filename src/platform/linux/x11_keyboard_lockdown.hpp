#pragma once

#include <gdk/gdk.h>

#include "platform/linux/gobject_ptr.hpp"

namespace quorvia::platform {

// The kiosk's keyboard lockdown on X11: passive grabs on the root window take the blocked
// shortcuts (Super, Ctrl+Esc, Alt+Tab) away from the window manager and the page.
class X11KeyboardLockdown {
 public:
  X11KeyboardLockdown() = default;
  X11KeyboardLockdown(const X11KeyboardLockdown&) = delete;
  X11KeyboardLockdown& operator=(const X11KeyboardLockdown&) = delete;
  ~X11KeyboardLockdown();

  // Grabs on the default GDK display when it is an X11 one; a grab another client holds is
  // skipped silently. The grabs stay until the process ends; a second call does nothing.
  void install();

 private:
  // The root window whose key events are dropped before GDK sees them.
  GObjectPtr<GdkWindow> filtered_root_;
};

}  // namespace quorvia::platform
