#pragma once

namespace quorvia::kiosk {

// The keys the lockdown judges; each platform maps its own key codes onto these.
enum class LockdownKey { escape, tab, left_super, right_super, context_menu, other };

struct KeyStroke {
  LockdownKey key = LockdownKey::other;
  bool key_down = true;
  bool ctrl_down = false;
  bool alt_down = false;
};

// Whether the stroke is kept from the system and the page: the shortcuts that open the start
// menu, the task manager or the task switcher. Only key-down strokes are judged.
bool swallows(const KeyStroke& stroke);

}  // namespace quorvia::kiosk
