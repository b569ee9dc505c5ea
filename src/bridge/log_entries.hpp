#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "bridge/arguments.hpp"
#include "common/result.hpp"
#include "log/log_level.hpp"
#include "log/log_line.hpp"

namespace quorvia::bridge {

// One console line of the page, as "write_log" carries it: {"level": "debug" | "log" | "info" |
// "warn" | "error", "message": text, "time": milliseconds since the Unix epoch (optional)}.
// The message stays in the call's arguments, which must outlive the entry.
struct PageLogEntry {
  log::Level level;
  std::string_view message;
  std::optional<log::TimePoint> at;
};

// The entries of the array argument `key`; the first that is not one gives the argument error.
Result<std::vector<PageLogEntry>> page_log_entries(const Arguments& args, std::string_view key);

}  // namespace quorvia::bridge
