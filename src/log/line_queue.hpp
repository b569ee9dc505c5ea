#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvia::log {

// Lines on their way from any thread to the log's writer. It holds at most `byte_limit` bytes
// of them: a line that does not fit is dropped and counted, so a writer that cannot keep up
// never makes the writers wait or the memory grow.
class LineQueue {
 public:
  explicit LineQueue(std::size_t byte_limit);

  // False when the line was dropped.
  bool push(std::string line);

  struct Taken {
    std::vector<std::string> lines;  // in the order they came
    std::uint64_t dropped = 0;       // dropped since the last take
    bool closed = false;             // nothing more will come
  };
  // Everything queued, once there is anything, the queue is closed or `until` has come.
  Taken take(std::optional<std::chrono::steady_clock::time_point> until);

  void close();

 private:
  const std::size_t byte_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace quorvia::log
