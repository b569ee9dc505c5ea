/*
 * Judges a stroke by its key and at most one modifier, so further modifiers held with it do not
 * change the answer.
 */
#include "kiosk/keyboard_lockdown.hpp"

namespace quorvia::kiosk {

bool swallows(const KeyStroke& stroke) {
  if (!stroke.key_down) return false;
  switch (stroke.key) {
    case LockdownKey::left_super:
    case LockdownKey::right_super:
      return true;
    case LockdownKey::escape:
      return stroke.ctrl_down;
    case LockdownKey::tab:
      return stroke.alt_down;
    case LockdownKey::context_menu:
    case LockdownKey::other:
      return false;
  }
  // Reached only by a value outside the named keys.
  return false;
}

}  // namespace quorvia::kiosk
