#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/user_folders.hpp"

namespace quorvia::log {

// Where the log lives: <local state folder>/<identifier>/logs; nullopt when the user has no
// such folder (or only a relative one).
std::optional<std::filesystem::path> log_folder(const platform::UserFolders& folders,
                                                std::string_view identifier);

}  // namespace quorvia::log
