#include "kiosk/keyboard_lockdown.hpp"

namespace quorvia::kiosk {
namespace {

constexpr std::uint8_t kControlRowBit = 1u << 2;
constexpr std::uint8_t kMod1Bit = 1u << 3;

}  // namespace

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
  return false;
}

ModifierBits modifier_bits(const std::array<ModifierRow, 8>& rows) {
  ModifierBits bits{.ctrl = kControlRowBit, .alt = 0};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto bit = static_cast<std::uint8_t>(1u << row);
    if (rows[row].has_control_key) bits.ctrl |= bit;
    if (rows[row].has_alt_key) bits.alt |= bit;
  }
  if (bits.alt == 0) bits.alt = kMod1Bit;
  return bits;
}

std::vector<std::uint8_t> grab_masks(LockdownKey key, ModifierBits bits) {
  std::vector<std::uint8_t> masks;
  for (unsigned mask = 0; mask <= 0xFF; ++mask) {
    const KeyStroke stroke{.key = key,
                           .key_down = true,
                           .ctrl_down = (mask & bits.ctrl) != 0,
                           .alt_down = (mask & bits.alt) != 0};
    if (swallows(stroke)) masks.push_back(static_cast<std::uint8_t>(mask));
  }
  return masks;
}

}  // namespace quorvia::kiosk
