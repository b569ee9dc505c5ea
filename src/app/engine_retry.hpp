#pragma once

#include <chrono>
#include <optional>

namespace quorvia::app {

// Why an attempt to start the web engine failed, as far as trying again is concerned.
enum class EngineFailure {
  transient,        // busy, being updated, lost on the way: a fresh start may work
  runtime_missing,  // no engine is installed (WebView2's loader: file not found)
  permanent,        // the engine says another try cannot work (WebView2: ERROR_INVALID_STATE)
};

// When to start the web engine again after an attempt failed or the running engine was lost.
// Every retry is a fresh start (WebView2: from a new environment), after a delay that doubles
// from kFirstDelay up to kLongestDelay. Until the engine has shown the page once, failures are
// retried for kStartUpBudget and a missing runtime ends the program at once; after that, a
// screen that has played before keeps trying without end. A permanent failure is never retried.
class EngineRetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kLongestDelay{10'000};
  static constexpr std::chrono::seconds kStartUpBudget{60};
  // An engine lost after running this long is started again at once, with the delays afresh;
  // one lost sooner continues the back-off, so that an engine dying at start never spins.
  static constexpr std::chrono::seconds kSteadyRun{60};

  // `first_attempt`: when the program first tried to start the engine.
  explicit EngineRetrySchedule(Clock::time_point first_attempt);

  // An attempt failed at `now`: the delay before the next one, or nothing when it is time to
  // give up (the program then ends with the failure's text).
  std::optional<std::chrono::milliseconds> failed(EngineFailure failure, Clock::time_point now);

  // The engine started and showed the page at `now`.
  void started(Clock::time_point now);

  // The running engine was lost at `now` (its browser process ended): the delay before a fresh
  // start.
  std::chrono::milliseconds lost(Clock::time_point now);

  // Whether the engine has shown the page at least once.
  bool has_started() const { return started_at_.has_value(); }

 private:
  std::chrono::milliseconds next_delay();

  Clock::time_point first_attempt_;
  std::optional<Clock::time_point> started_at_;
  int failures_in_a_row_ = 0;
};

}  // namespace quorvia::app
