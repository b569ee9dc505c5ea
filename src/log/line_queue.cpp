#include "log/line_queue.hpp"

#include <utility>

namespace quorvia::log {

LineQueue::LineQueue(std::size_t byte_limit) : byte_limit_(byte_limit) {}

bool LineQueue::push(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || bytes_ + line.size() > byte_limit_) {
      ++dropped_;
      return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
  }
  changed_.notify_one();
  return true;
}

LineQueue::Taken LineQueue::take(std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !lines_.empty() || dropped_ > 0 || closed_; };
  if (until) {
    changed_.wait_until(lock, *until, ready);
  } else {
    changed_.wait(lock, ready);
  }
  Taken taken{std::exchange(lines_, {}), std::exchange(dropped_, 0), closed_};
  bytes_ = 0;
  return taken;
}

void LineQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace quorvia::log
