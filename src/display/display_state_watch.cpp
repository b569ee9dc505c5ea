/*
 * Reduces each reading to on or off and reports only when that value flips, so moves among the
 * other states stay silent.
 */
#include "display/display_state_watch.hpp"

#include <utility>

namespace quorvia::display {

bool counts_as_on(platform::DisplayState state) { return state != platform::DisplayState::off; }

DisplayStateWatch::DisplayStateWatch(platform::DisplayStateSource& source, Report report)
    : source_(source), report_(std::move(report)) {}

void DisplayStateWatch::poll() {
  const std::optional<platform::DisplayState> state = source_.read_state();
  if (!state) return;
  const bool on = counts_as_on(*state);
  const bool baseline = !last_on_.has_value();
  if (!baseline && *last_on_ == on) return;
  // Stored before the report goes out, so a callback that polls again compares with the new state.
  last_on_ = on;
  if (!baseline) report_(on);
}

}  // namespace quorvia::display
