#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/text_sink.hpp"
#include "log/log_level.hpp"
#include "log/log_line.hpp"
#include "log/log_writer.hpp"
#include "log/redactor.hpp"

namespace quorvia::log {

// The program's log: every line the host writes to its standard error, which keeps them, and
// the page's console lines, each with its time, source and level, never a secret. Without a
// writer (no folder for it) the host's lines still reach the standard error.
class Log {
 public:
  Log(TextSink& standard_error, std::unique_ptr<LogWriter> writer, Clock clock);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // A line of the host, on the standard error as it is and in the log.
  void host(Level level, std::string_view text);
  // A line of the host for the log alone.
  void note(Level level, std::string_view text);
  // A console line of the page, at the time the page gives (the host's own when it gives none).
  void page(Level level, std::string_view text, std::optional<TimePoint> at = std::nullopt);
  // The page dropped this many console lines before they reached the host.
  void page_dropped(std::uint64_t count);

  // The value never appears in the log from now on.
  void keep_secret(std::string_view value) { redactor_.keep_secret(value); }

 private:
  void to_file(Source source, Level level, std::string_view text, TimePoint at);

  TextSink& standard_error_;
  std::unique_ptr<LogWriter> writer_;
  Clock clock_;
  Redactor redactor_;
};

}  // namespace quorvia::log
