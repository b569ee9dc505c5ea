#pragma once

#include "platform/user_folders.hpp"

namespace quorvia::platform {

// The current user's roaming application-data folder (FOLDERID_RoamingAppData).
class KnownFolderUserFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> application_data() const override;
};

}  // namespace quorvia::platform
