/*
 * Turns an array argument into a list of log entries, each with a level, a message and perhaps a
 * time. The elements are checked in order and the first bad one ends the reading with an error
 * that gives its index, counted from 0, so the caller gets either the whole list or none of it.
 */
#include "bridge/log_entries.hpp"

#include <chrono>
#include <cmath>
#include <string>

namespace quorvia::bridge {
namespace {

// The last millisecond the system clock's time points hold (in the year 2262 with nanoseconds).
const double kLastMilliseconds = static_cast<double>(
    std::chrono::duration_cast<std::chrono::milliseconds>(log::TimePoint::max().time_since_epoch())
        .count());

std::string entry_error(std::size_t index, std::string_view what) {
  return "entry " + std::to_string(index) + " " + std::string(what);
}

}  // namespace

Result<std::vector<PageLogEntry>> page_log_entries(const Arguments& args, std::string_view key) {
  Result<const nlohmann::json*> array = args.array(key);
  if (!array) return Error{array.error()};
  std::vector<PageLogEntry> entries;
  entries.reserve(array.value()->size());
  std::size_t index = 0;
  for (const nlohmann::json& element : *array.value()) {
    if (!element.is_object()) {
      return args.invalid(key, entry_error(index, "is not a map with level and message"));
    }
    const auto level_member = element.find("level");
    const std::optional<log::Level> level =
        level_member != element.end() && level_member->is_string()
            ? log::level_named(level_member->get_ref<const std::string&>())
            : std::nullopt;
    if (!level) {
      return args.invalid(key, entry_error(index,
                                           "has no level among debug, log, info, warn, "
                                           "error"));
    }
    const auto message_member = element.find("message");
    const std::optional<std::string_view> message =
        message_member != element.end() ? text_of(*message_member, args.long_values())
                                        : std::nullopt;
    if (!message) return args.invalid(key, entry_error(index, "has no text as its message"));
    // Stays empty when the element has no time; only a wrong time is an error.
    std::optional<log::TimePoint> at;
    if (const auto time = element.find("time"); time != element.end()) {
      // A time that is not a number becomes -1, so the range test below refuses it too.
      const double ms = time->is_number() ? time->get<double>() : -1.0;
      if (!std::isfinite(ms) || ms < 0 || ms > kLastMilliseconds) {
        return args.invalid(key, entry_error(index,
                                             "has a time that is not milliseconds since "
                                             "1970"));
      }
      // The range test keeps the cast within bounds; fractions are dropped, so 1500.9 becomes 1500
      // ms.
      at = log::TimePoint(std::chrono::milliseconds(static_cast<long long>(ms)));
    }
    entries.push_back({*level, *message, at});
    ++index;
  }
  return entries;
}

}  // namespace quorvia::bridge
