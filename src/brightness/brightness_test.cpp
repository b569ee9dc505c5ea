/*
 * Checks the percent-to-value arithmetic on its own, then the whole path from a window through
 * scripted monitors to the returned bool. The scripts are shared pointers, so a test can still
 * read what a monitor was sent after the call returns, which matters because the work runs on a
 * detached thread. The last two tests cover waits that end without an accepted value: the limit
 * running out, no thread starting and the work throwing.
 */
#include "brightness/brightness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::brightness {
namespace {

using fakes::MonitorScript;
using fakes::QuietWindow;
using fakes::ScriptedMonitors;
using platform::BrightnessRange;
using std::chrono::milliseconds;

std::shared_ptr<MonitorScript> monitor(std::optional<BrightnessRange> range, bool accepts = true) {
  auto script = std::make_shared<MonitorScript>();
  script->range = range;
  script->accepts = accepts;
  return script;
}

TEST(BrightnessTest, TargetIsTheLevelsShareOfTheRangeTruncated) {
  struct Case {
    BrightnessRange range;
    std::uint32_t nivel;
    std::uint32_t target;
  };
  // Truncation shows in {20, 80} at 33: 60 * 33 / 100 is 19, so the target is 39. Levels above 100
  // are clamped before the multiplication, so 4294967295 gives 100. {10, 11} at 99 stays at 10
  // because 99 / 100 is 0.
  const std::vector<Case> cases = {
      {{0, 100}, 0, 0},    {{0, 100}, 37, 37},   {{0, 100}, 100, 100},
      {{20, 80}, 50, 50},  {{20, 80}, 33, 39},   {{20, 80}, 0, 20},
      {{20, 80}, 100, 80}, {{0, 100}, 250, 100}, {{0, 100}, 4294967295u, 100},
      {{0, 255}, 99, 252}, {{0, 65535}, 1, 655}, {{10, 11}, 99, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brightness_target(c.range, c.nivel), c.target)
        << c.range.min << "-" << c.range.max << " at " << c.nivel;
  }
}

TEST(BrightnessTest, TrueWhenAnyMonitorAcceptsItsValue) {
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<MonitorScript>> monitors;
    bool result;
    std::vector<std::vector<std::uint32_t>> values;  // what each monitor was sent
  };
  // At level 50, {20, 80} is sent 20 + 60 * 50 / 100 = 50 and {0, 200} is sent 100. A refused
  // value is still recorded, whereas the list of a skipped monitor stays empty.
  const std::vector<Case> cases = {
      {"no monitor", {}, false, {}},
      {"one monitor", {monitor(BrightnessRange{0, 100})}, true, {{50}}},
      {"one of two has no DDC/CI",
       {monitor(std::nullopt), monitor(BrightnessRange{20, 80})},
       true,
       {{}, {50}}},
      {"a refused value does not count", {monitor(BrightnessRange{0, 100}, false)}, false, {{50}}},
      {"refused by one, taken by the other",
       {monitor(BrightnessRange{0, 100}, false), monitor(BrightnessRange{0, 200})},
       true,
       {{50}, {100}}},
      {"an empty range is skipped", {monitor(BrightnessRange{40, 40})}, false, {{}}},
      {"an inverted range is skipped", {monitor(BrightnessRange{80, 20})}, false, {{}}},
  };
  for (const auto& c : cases) {
    ScriptedMonitors monitors(c.monitors);
    QuietWindow window;
    EXPECT_EQ(set_brightness(monitors, window, 50), c.result) << c.name;
    for (std::size_t i = 0; i < c.monitors.size(); ++i) {
      EXPECT_EQ(c.monitors[i]->values, c.values[i]) << c.name << ", monitor " << i;
    }
  }
}

TEST(BrightnessTest, AnswersFalseAfterThreeSecondsAndTheLevelStillLandsLater) {
  auto slow = monitor(BrightnessRange{0, 100});
  slow->blocked = true;
  ScriptedMonitors monitors({slow});
  QuietWindow window;

  const auto start = std::chrono::steady_clock::now();
  // The monitor is still blocked when this returns: the worker was not joined.
  EXPECT_FALSE(set_brightness(monitors, window, 70));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(3000));
  // Nothing has reached the monitor yet, so the false above came from the time limit and not from
  // a refusal.
  EXPECT_TRUE(slow->wait_for_values(1, milliseconds(0)).empty());

  slow->release();
  EXPECT_EQ(slow->wait_for_values(1, milliseconds(5000)), (std::vector<std::uint32_t>{70}));
}

TEST(BrightnessTest, FalseWhenTheWorkCannotRunOrEndsWithoutAnAnswer) {
  auto taken = monitor(BrightnessRange{0, 100});
  ScriptedMonitors monitors({taken});
  QuietWindow window;
  // This starter never runs the work, so the call returns before it waits on the future.
  EXPECT_FALSE(set_brightness(monitors, window, 50, kTimeLimit,
                              [](std::function<void()>) { return false; }));
  EXPECT_TRUE(taken->values.empty());

  class FailingFinder final : public platform::MonitorFinder {
   public:
    platform::MonitorOpener monitors_showing(platform::Window&) override {
      // Throws when the worker calls the opener, not while monitors_showing runs on the calling
      // thread.
      return []() -> platform::MonitorList { throw std::runtime_error("bus gone"); };
    }
  } failing;
  // With a limit of an hour, only the worker's broken promise can end the wait.
  EXPECT_FALSE(set_brightness(failing, window, 50, std::chrono::hours(1)));
}

}  // namespace
}  // namespace quorvia::brightness
