#include "platform/linux/x11_keyboard_lockdown.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kiosk/keyboard_lockdown.hpp"
#include "platform/linux/x11_grab_masks.hpp"

namespace quorvia::platform {
namespace {

struct GrabbedKeysym {
  KeySym keysym;
  kiosk::LockdownKey key;
};

constexpr std::array<GrabbedKeysym, 4> kGrabbedKeysyms{{
    {XK_Super_L, kiosk::LockdownKey::left_super},
    {XK_Super_R, kiosk::LockdownKey::right_super},
    {XK_Escape, kiosk::LockdownKey::escape},
    {XK_Tab, kiosk::LockdownKey::tab},
}};

struct ModifierKeymapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

struct XFreeDeleter {
  void operator()(KeySym* memory) const { XFree(memory); }
};

// Which modifier rows hold a Control or an Alt key under the current keyboard mapping.
ModifierBits current_modifier_bits(Display* display) {
  std::array<ModifierRow, 8> rows{};
  const std::unique_ptr<XModifierKeymap, ModifierKeymapFree> map(XGetModifierMapping(display));
  if (map) {
    for (int row = 0; row < 8; ++row) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        if (sym == XK_Control_L || sym == XK_Control_R) rows[row].has_control_key = true;
        if (sym == XK_Alt_L || sym == XK_Alt_R) rows[row].has_alt_key = true;
      }
    }
  }
  return modifier_bits(rows);
}

// Every key whose unshifted symbol is `keysym`; a keyboard may have none, or more than one.
std::vector<KeyCode> keycodes_of(Display* display, KeySym keysym) {
  int first = 0;
  int last = 0;
  XDisplayKeycodes(display, &first, &last);
  int per_keycode = 0;
  const std::unique_ptr<KeySym, XFreeDeleter> map(
      XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_keycode));
  std::vector<KeyCode> codes;
  if (!map || per_keycode < 1) return codes;
  for (int code = first; code <= last; ++code) {
    if (map.get()[(code - first) * per_keycode] == keysym) {
      codes.push_back(static_cast<KeyCode>(code));
    }
  }
  return codes;
}

// Key events reach the root window of this connection only through the grabs (while a grab is
// active, every key goes there); none of them may reach the page.
GdkFilterReturn drop_grabbed_keys(GdkXEvent* native, GdkEvent* /*event*/, gpointer /*data*/) {
  const auto* xevent = static_cast<const XEvent*>(native);
  if (xevent->type == KeyPress || xevent->type == KeyRelease) return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

}  // namespace

X11KeyboardLockdown::~X11KeyboardLockdown() {
  if (filtered_root_) gdk_window_remove_filter(filtered_root_.get(), drop_grabbed_keys, nullptr);
}

void X11KeyboardLockdown::install() {
  if (filtered_root_) return;
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(gdk_display));
  const ::Window root_xid = GDK_WINDOW_XID(root);

  filtered_root_.reset(GDK_WINDOW(g_object_ref(root)));
  gdk_window_add_filter(root, drop_grabbed_keys, nullptr);

  const ModifierBits bits = current_modifier_bits(display);
  // A window manager may hold some of these combinations already (BadAccess); the rest still
  // count, so every failure is ignored.
  gdk_x11_display_error_trap_push(gdk_display);
  for (const GrabbedKeysym& grabbed : kGrabbedKeysyms) {
    const std::vector<std::uint8_t> masks = grab_masks(grabbed.key, bits);
    for (const KeyCode code : keycodes_of(display, grabbed.keysym)) {
      for (const std::uint8_t mask : masks) {
        XGrabKey(display, code, mask, root_xid, False, GrabModeAsync, GrabModeAsync);
      }
    }
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}  // namespace quorvia::platform
