/*
 * Fills the window's current monitor in one of two ways: by asking the window manager, or by
 * placing and sizing the window itself when nobody would answer that request.
 */
#include "platform/linux/gtk_player_window.hpp"

#include <gdk/gdkx.h>

namespace quorvia::platform {
namespace {

// Without a window manager (a kiosk PC may run none) full-screen requests go unanswered.
bool window_manager_does_fullscreen(GdkScreen* screen) {
  // The hint exists only on X11; other displays are taken to support full screen.
  if (!GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(
      screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

// GTK wants the monitor's index rather than the object. A monitor not found in the list falls back
// to index 0.
int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

}  // namespace

Result<void> GtkPlayerWindow::remove_decorations() {
  gtk_window_set_decorated(window_, FALSE);
  return {};
}

Result<void> GtkPlayerWindow::fullscreen_on_current_monitor() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // A widget has no GdkWindow until it is realized, so this must be called after that.
  if (surface == nullptr) return Error{"the window has no surface yet"};
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
  if (monitor == nullptr) return Error{"the window is on no monitor"};
  GdkScreen* screen = gtk_window_get_screen(window_);

  if (window_manager_does_fullscreen(screen)) {
    gtk_window_fullscreen_on_monitor(window_, screen, monitor_index(display, monitor));
    return {};
  }
  // Covers the monitor by hand. The origin matters: a second monitor to the right may start at x
  // 1920, not 0.
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(window_, area.x, area.y);
  gtk_window_resize(window_, area.width, area.height);
  return {};
}

}  // namespace quorvia::platform
