#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace quorvia::app {

// Where the web engine keeps its own files (cache, cookies, storage):
// <local application data>/<identifier>/web-view. They belong to this machine, so they stay out
// of the roaming application data that follows the user (and that holds the content store), and
// an uninstaller can remove the folder without touching anything else of the program.
Result<std::filesystem::path> web_view_data_folder(
    const std::optional<std::filesystem::path>& local_application_data,
    std::string_view identifier);

}  // namespace quorvia::app
