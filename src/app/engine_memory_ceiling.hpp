#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvia::app {

// Keeps the web engine's memory bounded on a machine left alone for months, whatever the pages it
// shows do (a third-party widget that leaks grows without end). The shell reads the memory of the
// engine's page processes every kReadEvery and acts on what this says:
// - above the ceiling, the page is told once, and reloads itself where an entry ends, so the
//   loop goes on from the entry it was on;
// - above the hard limit, or when the page has been told for kBoundaryWait and is still above
//   the ceiling (an entry that never ends), the shell reloads the page itself, once, and not
//   again until that new document has loaded.
class EngineMemoryCeiling {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { none, tell_page, recover };

  static constexpr std::uint64_t kMiB = 1024 * 1024;
  static constexpr std::chrono::seconds kReadEvery{10};
  static constexpr std::chrono::minutes kBoundaryWait{10};

  // A quarter of physical memory, kept within 512 MiB and 2 GiB. A shop PC with 4 GiB gets
  // 1 GiB: Windows and its services take about 2 GiB, the player's own processes and the
  // engine's GPU and network processes a few hundred MiB; what is left keeps the machine off
  // its page file. The player itself needs about 350 MiB (a 1 GB video plays in less).
  static std::uint64_t ceiling_for(std::uint64_t physical_bytes);

  explicit EngineMemoryCeiling(std::uint64_t ceiling_bytes);

  std::uint64_t ceiling() const { return ceiling_; }
  // Half as much again as the ceiling.
  std::uint64_t hard_limit() const { return ceiling_ + ceiling_ / 2; }

  // The engine uses `engine_bytes` at `now`.
  Step reading(std::uint64_t engine_bytes, Clock::time_point now);

  // A new document of the page loaded: whatever was said is past.
  void page_loaded();

 private:
  std::uint64_t ceiling_;
  std::optional<Clock::time_point> told_at_;
  bool recovering_ = false;
};

}  // namespace quorvia::app
