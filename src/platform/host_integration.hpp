#pragma once

namespace quorvia::platform {

class HostEvents;
class Window;

// The start-up steps of the kiosk lockdown and the display-state watch. Each one is
// best-effort: a failure is silent and does not stop the next step.
class HostIntegration {
 public:
  virtual ~HostIntegration() = default;
  // `main` is the player's window, for a policy set on the window itself; null without one.
  virtual void disable_edge_swipe(Window* main) = 0;
  virtual void install_keyboard_lockdown() = 0;
  virtual void register_autostart() = 0;
  // Reports display on/off changes to the page as "display-power-changed".
  virtual void install_display_state_watch(Window& main, HostEvents& events) = 0;
};

}  // namespace quorvia::platform
