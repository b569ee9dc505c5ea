#include "log/log_writer.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace quorvia::log {

LogWriter::LogWriter(platform::FileSystem& files, std::filesystem::path folder, Clock clock,
                     TextSink& failures, std::uint64_t file_bytes, std::size_t queue_bytes)
    : file_(files, folder, file_bytes),
      folder_(std::move(folder)),
      clock_(std::move(clock)),
      failures_(failures),
      queue_(queue_bytes),
      thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  queue_.close();
  thread_.join();
}

bool LogWriter::write(std::string line) { return queue_.push(std::move(line)); }

void LogWriter::run() {
  using SteadyClock = std::chrono::steady_clock;
  std::optional<SteadyClock::time_point> sync_due;
  for (;;) {
    LineQueue::Taken taken = queue_.take(sync_due);
    const bool closed = taken.closed;
    if (!taken.lines.empty() || taken.dropped > 0) {
      write_batch(std::move(taken));
      if (!sync_due) sync_due = SteadyClock::now() + kSyncEvery;
    }
    if (sync_due && (closed || SteadyClock::now() >= *sync_due)) {
      (void)file_
          .sync();  // a failed sync leaves the lines with the system, which may still write them
      sync_due.reset();
    }
    if (closed) return;
  }
}

void LogWriter::write_batch(LineQueue::Taken taken) {
  const auto say = [this](std::string text) {
    return log_line(clock_(), Source::host, Level::warn, text);
  };
  std::vector<std::string> lines;
  lines.reserve(taken.lines.size() + 2);
  // Lost before these lines came; dropped after them, while the queue was full.
  if (lost_ > 0) {
    lines.push_back(
        say(std::to_string(lost_) + " lines of the log were lost: the disk refused them"));
  }
  const std::uint64_t queued = taken.lines.size();
  for (std::string& line : taken.lines) lines.push_back(std::move(line));
  if (taken.dropped > 0) {
    lines.push_back(say(std::to_string(taken.dropped) +
                        " lines of the log were dropped: they came faster than it could write "
                        "them"));
  }
  Result<void> appended = file_.append(lines);
  if (appended) {
    lost_ = 0;
    failing_ = false;
    return;
  }
  lost_ += queued + taken.dropped;
  if (!failing_) {
    failing_ = true;
    failures_.write("The log cannot be written in " + folder_.string() + ": " + appended.error() +
                    "\n");
  }
}

}  // namespace quorvia::log
