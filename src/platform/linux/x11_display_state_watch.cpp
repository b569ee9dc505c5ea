#include "platform/linux/x11_display_state_watch.hpp"

#include <glib.h>

#include <memory>

#include "display/display_state_watch.hpp"
#include "platform/linux/x11_display_control.hpp"

namespace quorvia::platform {
namespace {

// DPMS sends no events; twice a second is prompt enough for the page and costs one round trip.
constexpr guint kPollIntervalMs = 500;

struct PolledWatch {
  explicit PolledWatch(HostEvents& events)
      : watch(source, [&events](bool on) { events.emit("display-power-changed", on); }) {}
  X11DisplayControl source;
  display::DisplayStateWatch watch;
};

gboolean poll_once(gpointer data) {
  static_cast<PolledWatch*>(data)->watch.poll();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_x11_display_state_watch(HostEvents& events) {
  auto polled = std::make_unique<PolledWatch>(events);
  polled->watch.poll();  // the baseline, never reported
  // The timeout owns the watch; it is never removed, so both last as long as the main loop.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPollIntervalMs, &poll_once, polled.release(),
                     [](gpointer data) { delete static_cast<PolledWatch*>(data); });
}

}  // namespace quorvia::platform
