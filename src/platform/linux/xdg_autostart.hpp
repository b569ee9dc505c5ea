#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_system.hpp"

namespace quorvia::platform {

// The running program's executable path (/proc/self/exe), or nullopt when it cannot be read or
// the file has since been deleted.
std::optional<std::string> running_executable_path();

// Replaces <config home>/autostart/<identifier>.desktop with an entry that starts the
// executable at log-in. Nothing is written when either path is missing or the executable's
// path cannot be written into an entry.
Result<void> write_autostart_entry(const std::optional<std::filesystem::path>& config_home,
                                   std::string_view identifier,
                                   const std::optional<std::string>& executable_path,
                                   FileSystem& files);

}  // namespace quorvia::platform
