/*
 * Strips the window's decorations first and requests full screen only once that succeeded, handing
 * back whichever error came first.
 */
#include "kiosk/enter_kiosk.hpp"

namespace quorvia::kiosk {

Result<void> enter_kiosk(platform::Window& window) {
  if (auto removed = window.remove_decorations(); !removed) return removed;
  return window.fullscreen_on_current_monitor();
}

}  // namespace quorvia::kiosk
