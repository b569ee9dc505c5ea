#pragma once

#include "platform/user_folders.hpp"

namespace quorvia::platform {

// The current user's roaming application-data folder (FOLDERID_RoamingAppData).
class KnownFolderUserFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> application_data() const override;
  // local_application_data().
  std::optional<std::filesystem::path> local_state() const override;
  // The current user's local (not roaming) application-data folder (FOLDERID_LocalAppData).
  static std::optional<std::filesystem::path> local_application_data();
};

}  // namespace quorvia::platform
