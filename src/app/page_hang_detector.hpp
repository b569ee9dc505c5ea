#pragma once

#include <chrono>
#include <optional>

namespace quorvia::app {

// Tells a page whose process hangs from one that only stutters. Engines report an unresponsive
// page again and again while it stays so (WebView2 raises ProcessFailed every few seconds;
// WebKitGTK's "is-web-process-responsive" stays false and is polled), and a busy page may miss
// one beat and go on: only a page that has not responded for kHangAfter is a hang, worth
// replacing its process. Reports at most kSameEpisodeWithin apart belong to one episode; a
// longer silence means the page responded in between, and the next report starts afresh.
class PageHangDetector {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kHangAfter{15};
  static constexpr std::chrono::seconds kSameEpisodeWithin{10};

  // The engine reports at `now` that the page does not respond. True when the episode has lasted
  // kHangAfter: time to recover, once; a later report starts a new episode.
  bool unresponsive(Clock::time_point now);

  // The page responds again, or a new process replaced it: the episode is over.
  void responsive();

 private:
  std::optional<Clock::time_point> episode_start_;
  Clock::time_point last_report_;
};

}  // namespace quorvia::app
