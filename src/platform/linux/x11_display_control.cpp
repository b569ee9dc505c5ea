#include "platform/linux/x11_display_control.hpp"

#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

namespace quorvia::platform {

void X11DisplayControl::DisplayCloser::operator()(Display* display) const {
  XCloseDisplay(display);
}

X11DisplayControl::X11DisplayControl() = default;
X11DisplayControl::~X11DisplayControl() = default;

Display* X11DisplayControl::connection() {
  if (!display_) display_.reset(XOpenDisplay(nullptr));
  return display_.get();
}

// Requests of a missing extension end in an X error, which kills a process without GTK's
// handler: each extension is asked for once before it is used.
bool X11DisplayControl::has_dpms() {
  Display* display = connection();
  if (display == nullptr) return false;
  if (!dpms_) {
    int event_base = 0;
    int error_base = 0;
    dpms_ = DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display);
  }
  return *dpms_;
}

bool X11DisplayControl::has_xtest() {
  Display* display = connection();
  if (display == nullptr) return false;
  if (!xtest_) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    xtest_ = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
  }
  return *xtest_;
}

void X11DisplayControl::force_power(bool on) {
  if (!has_dpms()) return;
  Display* display = display_.get();
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!DPMSInfo(display, &level, &enabled)) return;
  if (on) {
    // With DPMS off nothing holds the display down, and a forced level would be refused.
    if (!enabled) return;
    DPMSForceLevel(display, DPMSModeOn);
    if (enabled_dpms_) {
      DPMSDisable(display);
      enabled_dpms_ = false;
    }
  } else {
    // A level can be forced only while DPMS is enabled.
    if (!enabled) {
      DPMSEnable(display);
      enabled_dpms_ = true;
    }
    DPMSForceLevel(display, DPMSModeOff);
  }
  XFlush(display);
}

void X11DisplayControl::nudge_pointer(int dx) {
  if (!has_xtest()) return;
  XTestFakeRelativeMotionEvent(display_.get(), dx, 0, CurrentTime);
  XFlush(display_.get());
}

std::optional<DisplayState> X11DisplayControl::read_state() {
  if (!has_dpms()) return std::nullopt;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!DPMSInfo(display_.get(), &level, &enabled)) return std::nullopt;
  if (!enabled) return DisplayState::on;
  switch (level) {
    case DPMSModeOn:
      return DisplayState::on;
    case DPMSModeStandby:
      return DisplayState::standby;
    case DPMSModeSuspend:
      return DisplayState::suspend;
    case DPMSModeOff:
      return DisplayState::off;
    default:
      return std::nullopt;
  }
}

}  // namespace quorvia::platform
