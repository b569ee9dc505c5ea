#include "log/log_level.hpp"

#include <array>
#include <utility>

namespace quorvia::log {
namespace {

constexpr std::array<std::pair<Level, std::string_view>, 5> kLevels = {{
    {Level::debug, "debug"},
    {Level::log, "log"},
    {Level::info, "info"},
    {Level::warn, "warn"},
    {Level::error, "error"},
}};

}  // namespace

std::string_view source_name(Source source) { return source == Source::host ? "host" : "page"; }

std::string_view level_name(Level level) {
  for (const auto& [known, name] : kLevels) {
    if (known == level) return name;
  }
  return "log";
}

std::optional<Level> level_named(std::string_view name) {
  for (const auto& [level, known] : kLevels) {
    if (known == name) return level;
  }
  return std::nullopt;
}

}  // namespace quorvia::log
