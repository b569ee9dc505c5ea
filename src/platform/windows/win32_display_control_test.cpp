/*
 * Moves the session's real pointer and reads its position back, so it needs a desktop where the
 * cursor can be set.
 */
#include "platform/windows/win32_display_control.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "display/display_power.hpp"

namespace quorvia::platform {
namespace {

POINT cursor() {
  POINT at{};
  GetCursorPos(&at);
  return at;
}

TEST(Win32DisplayControlTest, TheNudgeMovesThePointerAndWakingLeavesItWhereItWas) {
  ASSERT_TRUE(SetCursorPos(100, 100));
  const POINT start = cursor();
  Win32DisplayControl display;

  display.nudge_pointer(1);
  // Only the direction is checked, since the pointer speed settings can scale a relative step.
  EXPECT_GT(cursor().x, start.x);
  display.nudge_pointer(-1);
  EXPECT_EQ(cursor().x, start.x);

  display::set_display_power(display, true);
  EXPECT_EQ(cursor().x, start.x);
  EXPECT_EQ(cursor().y, start.y);
}

}  // namespace
}  // namespace quorvia::platform
