/*
 * Keeps the machine from sleeping through a D-Bus call to logind, switches the suspension of the X
 * screen saver and reads the kernel's suspend modes. Both holds live in the object: the inhibitor
 * descriptor is taken at the first request and closed in the destructor, while the X connection is
 * opened on first use and then kept. Failures are silent: without a bus, display or extension the
 * calls have no effect.
 */
#include "platform/linux/linux_power_management.hpp"

#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/mem_sleep.hpp"

namespace quorvia::platform {
namespace {

constexpr int kDbusTimeoutMs = 2000;

// Asks logind for a "sleep" block inhibitor; the returned descriptor holds it until closed.
int take_sleep_inhibitor() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return -1;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", "Quorvia", "Playing signage content", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &fds, nullptr,
      &error);
  int fd = -1;
  if (reply != nullptr && fds != nullptr) {
    // The "h" value in the reply is an index into fds, not a descriptor. g_unix_fd_list_get
    // returns a duplicate, which stays open after the list is unreferenced, or -1 on failure.
    gint32 index = 0;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (reply != nullptr) g_variant_unref(reply);
  if (fds != nullptr) g_object_unref(fds);
  g_clear_error(&error);
  g_object_unref(bus);
  return fd;
}

}  // namespace

void LinuxPowerManagement::DisplayCloser::operator()(Display* display) const {
  XCloseDisplay(display);
}

LinuxPowerManagement::LinuxPowerManagement() = default;

LinuxPowerManagement::~LinuxPowerManagement() {
  if (inhibitor_fd_ >= 0) close(inhibitor_fd_);
}

void LinuxPowerManagement::keep_system_awake() {
  // Taken once: the block lasts as long as the descriptor stays open.
  if (inhibitor_requested_) return;
  // Set before the call, so a failed request is not repeated; inhibitor_fd_ is then -1, which the
  // destructor skips.
  inhibitor_requested_ = true;
  inhibitor_fd_ = take_sleep_inhibitor();
}

void LinuxPowerManagement::allow_display_blanking(bool allowed) {
  if (!display_) display_.reset(XOpenDisplay(nullptr));
  if (!display_) return;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display_.get(), &event_base, &error_base)) return;
  XScreenSaverSuspend(display_.get(), allowed ? False : True);
  // Xlib may only queue the request; the flush sends it to the server at once.
  XFlush(display_.get());
}

bool LinuxPowerManagement::only_idle_standby() {
  std::ifstream file("/sys/power/mem_sleep");
  if (!file) return false;
  std::string modes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return offers_only_idle_standby(modes);
}

}  // namespace quorvia::platform
