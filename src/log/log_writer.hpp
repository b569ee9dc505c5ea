#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/text_sink.hpp"
#include "log/line_queue.hpp"
#include "log/log_line.hpp"
#include "log/rotating_log_file.hpp"
#include "platform/file_system.hpp"

namespace quorvia::log {

using Clock = std::function<TimePoint()>;

// Writes the log's lines on a thread of its own, so that a slow or full disk never holds up the
// thread that logs. Each batch of lines is appended as it comes (a killed process loses only
// what was still queued) and taken to the disk at most a second later (a power cut loses at most
// that second). Lines dropped because the queue was full are counted and said in one line after
// the lines written before them; lines lost to a failed write, once the log takes lines again. A
// failing log is reported once on `failures` and never stops the program.
class LogWriter {
 public:
  static constexpr std::size_t kQueueBytes = 2 * 1024 * 1024;
  static constexpr std::chrono::seconds kSyncEvery{1};

  LogWriter(platform::FileSystem& files, std::filesystem::path folder, Clock clock,
            TextSink& failures, std::uint64_t file_bytes = RotatingLogFile::kFileBytes,
            std::size_t queue_bytes = kQueueBytes);
  // Writes what is still queued, then ends the thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one line (see log_line); false when it was dropped.
  bool write(std::string line);

 private:
  void run();
  void write_batch(LineQueue::Taken taken);

  RotatingLogFile file_;
  std::filesystem::path folder_;
  Clock clock_;
  TextSink& failures_;
  LineQueue queue_;
  std::uint64_t lost_ = 0;  // to failed writes, not said yet
  bool failing_ = false;    // the last write failed (and was reported)
  std::thread thread_;      // last: starts once everything it uses exists
};

}  // namespace quorvia::log
