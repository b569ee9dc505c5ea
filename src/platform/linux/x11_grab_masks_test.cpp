/*
 * Checks both steps from modifier rows to grab masks with two tables of cases. The first feeds
 * rows to modifier_bits and compares the Ctrl and Alt bits. The second hands such bits straight to
 * grab_masks, so a fault in reading the rows cannot disturb it, and checks the list's length, its
 * order and chosen masks inside and outside it.
 */
#include "platform/linux/x11_grab_masks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvia::platform {
namespace {

using Key = kiosk::LockdownKey;

using Rows = std::array<ModifierRow, 8>;
constexpr ModifierRow kControl{.has_control_key = true};
constexpr ModifierRow kAlt{.has_alt_key = true};
constexpr ModifierRow kNone{};

struct RowsCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  std::string name;
  Rows rows;
  // A row's index is its bit's position, and bits add up: Control on rows 2 and 5 gives 0x04 |
  // 0x20 = 0x24.
  std::uint8_t ctrl;
  // Alt on rows 3 and 5 gives 0x28; with no Alt row at all the fallback gives 0x08.
  std::uint8_t alt;
};

class ModifierRows : public testing::TestWithParam<RowsCase> {};

TEST_P(ModifierRows, GiveTheCtrlAndAltBits) {
  const ModifierBits bits = modifier_bits(GetParam().rows);
  EXPECT_EQ(bits.ctrl, GetParam().ctrl);
  EXPECT_EQ(bits.alt, GetParam().alt);
}

// Rows: Shift, Lock, Control, Mod1, Mod2, Mod3, Mod4, Mod5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModifierRows,
    testing::Values(
        RowsCase{"Usual", {kNone, kNone, kControl, kAlt, kNone, kNone, kNone, kNone}, 0x04, 0x08},
        RowsCase{
            "AltOnMod4", {kNone, kNone, kControl, kNone, kNone, kNone, kAlt, kNone}, 0x04, 0x40},
        RowsCase{
            "AltOnTwoRows", {kNone, kNone, kControl, kAlt, kNone, kAlt, kNone, kNone}, 0x04, 0x28},
        RowsCase{"ControlAlsoOnMod3",
                 {kNone, kNone, kControl, kAlt, kNone, kControl, kNone, kNone},
                 0x24,
                 0x08},
        RowsCase{"EmptyMapStillHasControl", {}, 0x04, 0x08}),
    [](const auto& info) { return info.param.name; });

struct MasksCase {
  std::string name;
  Key key;
  ModifierBits bits;
  // One required bit leaves half of the 256 masks, 128. With Alt on two bits, 0x48, only the 64
  // masks that lack both drop out, which leaves 192.
  std::size_t count;
  std::vector<std::uint8_t> grabbed;
  // 0xFB, 0xF7 and 0xB7 hold every bit but the required ones, which shows that no other modifier
  // stands in for them.
  std::vector<std::uint8_t> not_grabbed;
};

class GrabMasks : public testing::TestWithParam<MasksCase> {};

TEST_P(GrabMasks, CoverEveryLockAndShiftState) {
  const MasksCase& c = GetParam();
  const std::vector<std::uint8_t> masks = grab_masks(c.key, c.bits);
  const auto has = [&](std::uint8_t mask) {
    return std::find(masks.begin(), masks.end(), mask) != masks.end();
  };
  EXPECT_EQ(masks.size(), c.count);
  // Looks for a neighbour pair whose left mask is not smaller than the right; finding none proves
  // the list strictly rising, hence free of duplicates.
  EXPECT_EQ(std::adjacent_find(masks.begin(), masks.end(), std::greater_equal<>()), masks.end())
      << "masks are listed once, in order";
  // A std::uint8_t would print as a character; int{mask} shows its number when a check fails.
  for (const std::uint8_t mask : c.grabbed) EXPECT_TRUE(has(mask)) << int{mask};
  for (const std::uint8_t mask : c.not_grabbed) EXPECT_FALSE(has(mask)) << int{mask};
}

constexpr ModifierBits kUsual{.ctrl = 0x04, .alt = 0x08};
// Masks: Shift 0x01, Lock 0x02, Control 0x04, Mod1 0x08, Num Lock (Mod2) 0x10, Mod4 0x40.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrabMasks,
    testing::Values(
        MasksCase{
            "SuperUnderEveryMask", Key::left_super, kUsual, 256, {0x00, 0x12, 0x40, 0xFF}, {}},
        MasksCase{"RightSuperUnderEveryMask", Key::right_super, kUsual, 256, {0x00, 0xFF}, {}},
        MasksCase{"EscapeWithCtrl",
                  Key::escape,
                  kUsual,
                  128,
                  {0x04, 0x05, 0x06, 0x14, 0x17, 0x0C, 0xFF},
                  {0x00, 0x01, 0x08, 0x10, 0x12, 0xFB}},
        MasksCase{"TabWithAlt",
                  Key::tab,
                  kUsual,
                  128,
                  {0x08, 0x09, 0x0A, 0x18, 0x1B, 0x0C, 0xFF},
                  {0x00, 0x01, 0x04, 0x10, 0x40, 0xF7}},
        MasksCase{"TabWithAltOnTwoRows",
                  Key::tab,
                  {.ctrl = 0x04, .alt = 0x48},
                  192,
                  {0x08, 0x40, 0x52, 0x48},
                  {0x00, 0x04, 0x13, 0xB7}},
        MasksCase{"ContextMenuNever", Key::context_menu, kUsual, 0, {}, {0x00, 0x0C}},
        MasksCase{"OtherKeysNever", Key::other, kUsual, 0, {}, {0x00, 0x08, 0x04}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvia::platform
