/*
 * Feeds timed memory readings to EngineMemoryCeiling and compares the steps it returns. The times
 * are made up from a fixed start, so no test waits. Each test builds its own object, because what
 * was told or recovered carries over from one reading to the next until page_loaded().
 */
#include "app/engine_memory_ceiling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvia::app {
namespace {

using namespace std::chrono_literals;
using Clock = EngineMemoryCeiling::Clock;
using Step = EngineMemoryCeiling::Step;

constexpr std::uint64_t kMiB = EngineMemoryCeiling::kMiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// The class looks only at differences between times, so the exact start does not matter.
const Clock::time_point kT0 = Clock::time_point{} + 500h;

TEST(EngineMemoryCeilingTest, TheCeilingIsAQuarterOfPhysicalMemoryWithinBounds) {
  // A quarter of 1 GiB is 256 MiB, raised to 512; 6 GiB falls between the bounds and gives 1536
  // MiB; a quarter of 64 GiB is 16 GiB, cut to 2.
  const struct {
    std::uint64_t physical, ceiling;
  } cases[] = {{1 * kGiB, 512 * kMiB},  {2 * kGiB, 512 * kMiB}, {4 * kGiB, 1 * kGiB},
               {6 * kGiB, 1536 * kMiB}, {8 * kGiB, 2 * kGiB},   {64 * kGiB, 2 * kGiB}};
  for (const auto& c : cases)
    EXPECT_EQ(EngineMemoryCeiling::ceiling_for(c.physical), c.ceiling) << c.physical;
}

// Readings of (MiB, seconds after kT0), each fed in turn; the steps they produced.
std::vector<Step> steps(EngineMemoryCeiling& ceiling,
                        const std::vector<std::pair<std::uint64_t, int>>& readings) {
  std::vector<Step> result;
  for (const auto& [mib, second] : readings)
    result.push_back(ceiling.reading(mib * kMiB, kT0 + std::chrono::seconds(second)));
  return result;
}

TEST(EngineMemoryCeilingTest, ThePageIsToldOnceAboveTheCeilingAndAgainOnlyAfterItReloaded) {
  EngineMemoryCeiling ceiling(1 * kGiB);
  // 1024 MiB is exactly the ceiling and still passes; 1100 is the first reading above it. The dip
  // to 900 does not make the page be told again at 50 s.
  EXPECT_EQ(steps(ceiling, {{300, 0}, {1024, 10}, {1100, 20}, {1200, 30}, {900, 40}, {1100, 50}}),
            (std::vector<Step>{Step::none, Step::none, Step::tell_page, Step::none, Step::none,
                               Step::none}));
  ceiling.page_loaded();
  EXPECT_EQ(steps(ceiling, {{400, 60}, {1100, 70}}),
            (std::vector<Step>{Step::none, Step::tell_page}));
}

TEST(EngineMemoryCeilingTest, AboveTheHardLimitTheShellRecoversAtOnceAndOnlyOnce) {
  EngineMemoryCeiling ceiling(1 * kGiB);
  EXPECT_EQ(ceiling.hard_limit(), 1536 * kMiB);
  // A leak fast enough to pass both between two readings: no telling, a recovery.
  EXPECT_EQ(steps(ceiling, {{1000, 0}, {1600, 10}, {1700, 20}, {1800, 30}}),
            (std::vector<Step>{Step::none, Step::recover, Step::none, Step::none}));
  ceiling.page_loaded();
  // After the reload, 1600 MiB is again above the limit of 1536, so the first reading recovers
  // without a telling.
  EXPECT_EQ(steps(ceiling, {{1600, 40}}), (std::vector<Step>{Step::recover}));
}

TEST(EngineMemoryCeilingTest, APageThatNeverReachesTheEndOfAnEntryIsRecoveredAfterTheWait) {
  EngineMemoryCeiling ceiling(1 * kGiB);
  const int wait =
      static_cast<int>(std::chrono::seconds(EngineMemoryCeiling::kBoundaryWait).count());
  // The wait of 600 s counts from the telling at 0: 599 s is too soon, 600 s recovers, and at 610
  // s the recovery is already under way.
  EXPECT_EQ(steps(ceiling, {{1100, 0}, {1100, wait - 1}, {1100, wait}, {1100, wait + 10}}),
            (std::vector<Step>{Step::tell_page, Step::none, Step::recover, Step::none}));
  // Back under the ceiling by then: the page reloads at its own boundary, nothing forced.
  EngineMemoryCeiling calmer(1 * kGiB);
  // The 600 s are over here too, but a reading under the ceiling returns before the wait is looked
  // at.
  EXPECT_EQ(steps(calmer, {{1100, 0}, {800, wait}}),
            (std::vector<Step>{Step::tell_page, Step::none}));
}

}  // namespace
}  // namespace quorvia::app
