#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::platform {

// The desktop entry that starts the player at log-in: it runs the executable at
// `executable_path` with no arguments. Nullopt when no valid entry can name that path: empty or
// relative, not UTF-8, or holding a control character (a newline would end the line).
std::optional<std::string> autostart_desktop_entry(std::string_view executable_path);

}  // namespace quorvia::platform
