#include "app/page_hang_detector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quorvia::app {
namespace {

using namespace std::chrono_literals;
using Clock = PageHangDetector::Clock;

// A fake clock: the detector is given every time, never reads one.
const Clock::time_point kT0 = Clock::time_point{} + 500h;

// Reports at these seconds after kT0; the seconds at which the detector said to recover.
std::vector<int> recoveries(PageHangDetector& detector, const std::vector<int>& seconds) {
  std::vector<int> recovered;
  for (int second : seconds) {
    if (detector.unresponsive(kT0 + std::chrono::seconds(second))) recovered.push_back(second);
  }
  return recovered;
}

TEST(PageHangDetectorTest, AFirstReportIsNotAHang) {
  PageHangDetector detector;
  EXPECT_FALSE(detector.unresponsive(kT0));
}

TEST(PageHangDetectorTest, RecoversOnceThePageStayedUnresponsiveForFifteenSeconds) {
  PageHangDetector detector;
  // WebView2 repeats its report every few seconds while the renderer hangs.
  EXPECT_EQ(recoveries(detector, {0, 5, 10, 14}), std::vector<int>{});
  EXPECT_TRUE(detector.unresponsive(kT0 + 15s));
}

TEST(PageHangDetectorTest, RecoversOncePerEpisodeAndCountsAgainAfterwards) {
  PageHangDetector detector;
  // The new process hangs as well: another fifteen seconds from its first report.
  EXPECT_EQ(recoveries(detector, {0, 5, 10, 15, 20, 25, 30, 35, 40}), (std::vector<int>{15, 35}));
}

TEST(PageHangDetectorTest, ReportsUpToTenSecondsApartAreOneEpisode) {
  PageHangDetector detector;
  EXPECT_EQ(recoveries(detector, {0, 10, 20}), std::vector<int>{20});
}

TEST(PageHangDetectorTest, ALongerSilenceMeansThePageRespondedInBetween) {
  PageHangDetector detector;
  // A busy page: a report, then eleven seconds of nothing, then reports again.
  EXPECT_EQ(recoveries(detector, {0, 11, 16, 21, 25}), std::vector<int>{});
  EXPECT_TRUE(detector.unresponsive(kT0 + 26s));
}

TEST(PageHangDetectorTest, APageThatRespondsEndsTheEpisode) {
  PageHangDetector detector;
  EXPECT_EQ(recoveries(detector, {0, 5, 10}), std::vector<int>{});
  detector.responsive();  // e.g. the page's process was replaced
  EXPECT_EQ(recoveries(detector, {12, 17, 22}), std::vector<int>{});
  EXPECT_TRUE(detector.unresponsive(kT0 + 27s));
}

}  // namespace
}  // namespace quorvia::app
