#pragma once

#include <functional>
#include <utility>
#include <variant>

#include "bridge/answers.hpp"
#include "common/result.hpp"

namespace quorvia::bridge {

// The rest of a command that may block for seconds (a monitor's DDC/CI channel): it runs away
// from the UI thread, and what it returns is the command's answer. It holds everything it
// needs, so it may outlive whatever made it.
struct SlowPart {
  std::function<Result<Answer>()> work;
};

// What a command gives back: its answer now, or the slow part that makes the answer later.
class CommandOutcome {
 public:
  CommandOutcome(Result<Answer> answer) : state_(std::move(answer)) {}
  CommandOutcome(Answer answer) : state_(Result<Answer>(std::move(answer))) {}
  CommandOutcome(Error error) : state_(Result<Answer>(std::move(error))) {}
  CommandOutcome(SlowPart slow) : state_(std::move(slow)) {}

  bool is_slow() const { return std::holds_alternative<SlowPart>(state_); }
  // The slow part, when is_slow().
  SlowPart take_slow() && { return std::get<SlowPart>(std::move(state_)); }
  // The answer: the one given, or the slow part's, run on the calling thread (the window-less
  // bridge and tests, where nothing else waits).
  Result<Answer> take_answer() && {
    if (is_slow()) return std::get<SlowPart>(state_).work();
    return std::get<Result<Answer>>(std::move(state_));
  }

 private:
  std::variant<Result<Answer>, SlowPart> state_;
};

}  // namespace quorvia::bridge
