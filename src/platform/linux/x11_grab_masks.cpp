/*
 * Works out the modifier masks a key has to be grabbed under: modifier_bits turns the rows into
 * Ctrl and Alt bits, and grab_masks puts every mask to kiosk::swallows with them.
 */
#include "platform/linux/x11_grab_masks.hpp"

namespace quorvia::platform {
namespace {

constexpr std::uint8_t kControlRowBit = 1u << 2;
constexpr std::uint8_t kMod1Bit = 1u << 3;

}  // namespace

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

std::vector<std::uint8_t> grab_masks(kiosk::LockdownKey key, ModifierBits bits) {
  std::vector<std::uint8_t> masks;
  // The counter is wider than the mask: a std::uint8_t would wrap from 0xFF to 0 and the loop
  // would not end.
  for (unsigned mask = 0; mask <= 0xFF; ++mask) {
    const kiosk::KeyStroke stroke{.key = key,
                                  .key_down = true,
                                  .ctrl_down = (mask & bits.ctrl) != 0,
                                  .alt_down = (mask & bits.alt) != 0};
    if (kiosk::swallows(stroke)) masks.push_back(static_cast<std::uint8_t>(mask));
  }
  return masks;
}

}  // namespace quorvia::platform
