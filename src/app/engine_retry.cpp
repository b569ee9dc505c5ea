#include "app/engine_retry.hpp"

#include <algorithm>

namespace quorvia::app {

EngineRetrySchedule::EngineRetrySchedule(Clock::time_point first_attempt)
    : first_attempt_(first_attempt) {}

std::optional<std::chrono::milliseconds> EngineRetrySchedule::failed(EngineFailure failure,
                                                                     Clock::time_point now) {
  switch (failure) {
    case EngineFailure::permanent:
      return std::nullopt;
    case EngineFailure::runtime_missing:
      // Before the first page: nothing is installed. After it: the runtime may be being updated.
      if (!has_started()) return std::nullopt;
      break;
    case EngineFailure::transient:
      break;
  }
  if (!has_started() && now - first_attempt_ >= kStartUpBudget) return std::nullopt;
  return next_delay();
}

void EngineRetrySchedule::started(Clock::time_point now) { started_at_ = now; }

std::chrono::milliseconds EngineRetrySchedule::lost(Clock::time_point now) {
  if (started_at_ && now - *started_at_ >= kSteadyRun) {
    failures_in_a_row_ = 0;
    return std::chrono::milliseconds{0};
  }
  return next_delay();
}

std::chrono::milliseconds EngineRetrySchedule::next_delay() {
  // Doubling stops at the cap long before the shift could overflow.
  const int doublings = std::min(failures_in_a_row_, 16);
  ++failures_in_a_row_;
  return std::min(kFirstDelay * (1 << doublings), kLongestDelay);
}

}  // namespace quorvia::app
