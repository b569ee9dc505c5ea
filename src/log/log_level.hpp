#pragma once

#include <optional>
#include <string_view>

namespace quorvia::log {

// Who wrote a line of the log.
enum class Source { host, page };

// How much a line matters: the page's console methods, which the host's lines use too.
enum class Level { debug, log, info, warn, error };

std::string_view source_name(Source source);
std::string_view level_name(Level level);
// The level a console method's name gives ("log", "warn", ...); nullopt for any other text.
std::optional<Level> level_named(std::string_view name);

}  // namespace quorvia::log
