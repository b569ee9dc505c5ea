#pragma once

#include <filesystem>
#include <optional>

namespace quorvia::platform {

// The per-user folders of the program. The first holds application data that follows the user (the
// roaming application-data folder on Windows, $XDG_DATA_HOME on Linux).
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual std::optional<std::filesystem::path> application_data() const = 0;
  // The per-user folder for what belongs to this machine and may be lost without harm, such as
  // logs (the local application-data folder on Windows, $XDG_STATE_HOME on Linux).
  virtual std::optional<std::filesystem::path> local_state() const = 0;
};

}  // namespace quorvia::platform
