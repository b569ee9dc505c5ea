#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>

#include "platform/display_control.hpp"

namespace quorvia::platform {

// Monitor power through the X server's DPMS extension and the pointer nudge through XTest, over
// a connection of its own: quorvia-bridge runs the same commands without GTK, and the connection
// is used only from the thread that handles commands (or, for the watch, the GLib main loop).
// Without a display, DPMS or XTest every call silently does nothing.
class X11DisplayControl final : public DisplayControl, public DisplayStateSource {
 public:
  X11DisplayControl();
  ~X11DisplayControl() override;
  X11DisplayControl(const X11DisplayControl&) = delete;
  X11DisplayControl& operator=(const X11DisplayControl&) = delete;

  void force_power(bool on) override;
  void nudge_pointer(int dx) override;
  // DPMS switched off counts as on: nothing can then power the display down.
  std::optional<DisplayState> read_state() override;

 private:
  struct DisplayCloser {
    void operator()(Display* display) const;
  };

  // The open connection, opened on first use; null when there is no X display.
  Display* connection();
  bool has_dpms();
  bool has_xtest();

  std::unique_ptr<Display, DisplayCloser> display_;
  std::optional<bool> dpms_;
  std::optional<bool> xtest_;
  // DPMS was off and only switched on to force the display off; switched off again on wake, so
  // the server's idle timeouts do not start blanking a screen that had them disabled.
  bool enabled_dpms_ = false;
};

}  // namespace quorvia::platform
