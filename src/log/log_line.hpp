#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "log/log_level.hpp"

namespace quorvia::log {

using TimePoint = std::chrono::system_clock::time_point;

// The longest message a line keeps, in bytes; the rest is cut off and counted.
constexpr std::size_t kMessageBytes = 16 * 1024;

// The instant in UTC, ISO 8601 with milliseconds: "2026-03-01T08:15:02.042Z".
std::string iso_time(TimePoint at);

// One line of the log, line feed included: "<time> <source> <level> <message>". The message's
// own line breaks and other control characters are written as escapes (\n, \r, \xNN, \u2028),
// so that an entry never spans two lines; bytes that are not UTF-8 become \xNN too.
std::string log_line(TimePoint at, Source source, Level level, std::string_view message);

}  // namespace quorvia::log
