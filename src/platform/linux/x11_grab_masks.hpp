#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kiosk/keyboard_lockdown.hpp"

namespace quorvia::platform {

// Which bits of an 8-bit X11-style modifier mask mean Ctrl and which mean Alt.
struct ModifierBits {
  std::uint8_t ctrl = 0;
  std::uint8_t alt = 0;
};

// What one modifier row (Shift, Lock, Control, Mod1..Mod5, in that order) holds.
struct ModifierRow {
  bool has_control_key = false;
  bool has_alt_key = false;
};

// The Ctrl and Alt bits from the modifier rows. Control's own row always counts as Ctrl; Alt
// falls back to Mod1 when no row holds an Alt key.
ModifierBits modifier_bits(const std::array<ModifierRow, 8>& rows);

// Every 8-bit modifier mask under which a press of `key` is swallowed. A key grab matches one
// exact mask, so the list covers Shift, Caps Lock, Num Lock and the rest in every combination.
std::vector<std::uint8_t> grab_masks(kiosk::LockdownKey key, ModifierBits bits);

}  // namespace quorvia::platform
