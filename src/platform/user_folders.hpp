#pragma once

#include <filesystem>
#include <optional>

namespace quorvia::platform {

// The per-user folder that holds application data that follows the user (the roaming
// application-data folder on Windows, $XDG_DATA_HOME on Linux).
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual std::optional<std::filesystem::path> application_data() const = 0;
};

}  // namespace quorvia::platform
