/*
 * Feeds fixed sequences of readings to a DisplayStateWatch, one per poll, and compares the reports
 * it makes with the expected list. An expected list is shorter than its readings, since the
 * baseline, repeats and unreadable readings add nothing to it.
 */
#include "display/display_state_watch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace quorvia::display {
namespace {

using platform::DisplayState;

// Hands out a fixed sequence of readings; nullopt stands for an unreadable state.
class ReadingSequence final : public platform::DisplayStateSource {
 public:
  explicit ReadingSequence(std::deque<std::optional<DisplayState>> readings)
      : readings_(std::move(readings)) {}
  std::optional<DisplayState> read_state() override {
    // Calling front() on an empty deque is undefined, so a test may poll at most once for each
    // reading it supplies.
    auto next = readings_.front();
    readings_.pop_front();
    return next;
  }

 private:
  std::deque<std::optional<DisplayState>> readings_;
};

struct WatchCase {
  const char* name;
  std::deque<std::optional<DisplayState>> readings;
  std::vector<bool> reports;
};

TEST(DisplayStateWatchTest, ReportsEachChangeAfterTheBaselineOnce) {
  constexpr auto on = DisplayState::on;
  constexpr auto off = DisplayState::off;
  const std::optional<DisplayState> unreadable;
  // In {on, unreadable, on, unreadable, off} the first on is the baseline, the second equals it
  // and the gaps change nothing, so the final off is the one report, false.
  const std::vector<WatchCase> cases = {
      {"a steady display", {on, on, on}, {}},
      {"the baseline itself is never reported", {off}, {}},
      {"off then on again", {on, off, off, on}, {false, true}},
      {"starting off", {off, on, off}, {true, false}},
      {"dimmed, standby and suspend count as on",
       {on, DisplayState::dimmed, DisplayState::standby, DisplayState::suspend, on},
       {}},
      {"from suspend to off and back to standby",
       {DisplayState::suspend, off, DisplayState::standby},
       {false, true}},
      {"unreadable readings keep the baseline", {on, unreadable, on, unreadable, off}, {false}},
      {"the first readable reading is the baseline", {unreadable, unreadable, off, on}, {true}},
      {"never readable", {unreadable, unreadable}, {}},
  };
  for (const auto& c : cases) {
    ReadingSequence source(c.readings);
    std::vector<bool> reports;
    // The watch refers to the source, and its callback to the reports, so both are declared first
    // and outlive it.
    DisplayStateWatch watch(source, [&](bool is_on) { reports.push_back(is_on); });
    for (std::size_t i = 0; i < c.readings.size(); ++i) watch.poll();
    EXPECT_EQ(reports, c.reports) << c.name;
  }
}

}  // namespace
}  // namespace quorvia::display
