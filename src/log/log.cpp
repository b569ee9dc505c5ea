#include "log/log.hpp"

#include <string>
#include <utility>

namespace quorvia::log {

Log::Log(TextSink& standard_error, std::unique_ptr<LogWriter> writer, Clock clock)
    : standard_error_(standard_error), writer_(std::move(writer)), clock_(std::move(clock)) {}

void Log::host(Level level, std::string_view text) {
  standard_error_.write(std::string(text) + "\n");
  to_file(Source::host, level, text, clock_());
}

void Log::note(Level level, std::string_view text) { to_file(Source::host, level, text, clock_()); }

void Log::page(Level level, std::string_view text, std::optional<TimePoint> at) {
  to_file(Source::page, level, text, at.value_or(clock_()));
}

void Log::page_dropped(std::uint64_t count) {
  if (count == 0) return;
  to_file(Source::page, Level::warn,
          std::to_string(count) + " console lines of the page were dropped: too many at once",
          clock_());
}

void Log::to_file(Source source, Level level, std::string_view text, TimePoint at) {
  if (!writer_) return;
  (void)writer_->write(log_line(at, source, level, redactor_.redact(std::string(text))));
}

}  // namespace quorvia::log
