/*
 * Runs both power states against a recording display and compares the exact call list, so order
 * counts: on is forced before the pointer moves, and off moves nothing.
 */
#include "display/display_power.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::display {
namespace {

TEST(DisplayPowerTest, OffOnlyForcesOffAndOnWakesWithAPointerNudgeThereAndBack) {
  struct Case {
    bool on;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {false, {"off"}},
      {true, {"on", "nudge +1", "nudge -1"}},
  };
  for (const auto& c : cases) {
    fakes::RecordingDisplay display;
    set_display_power(display, c.on);
    EXPECT_EQ(display.calls, c.calls) << "on=" << c.on;
  }
}

}  // namespace
}  // namespace quorvia::display
