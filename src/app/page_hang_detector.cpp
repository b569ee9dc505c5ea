/*
 * Times an episode from the reports themselves: with no timer here, a hang shows only when a
 * report arrives at least kHangAfter after the first.
 */
#include "app/page_hang_detector.hpp"

namespace quorvia::app {

bool PageHangDetector::unresponsive(Clock::time_point now) {
  // The gap is measured from the previous report, not from the start, so reports at 0, 10 and 20
  // seconds stay one episode. This must run before last_report_ is overwritten.
  if (!episode_start_ || now - last_report_ > kSameEpisodeWithin) episode_start_ = now;
  last_report_ = now;
  if (now - *episode_start_ < kHangAfter) return false;
  episode_start_.reset();
  return true;
}

void PageHangDetector::responsive() { episode_start_.reset(); }

}  // namespace quorvia::app
