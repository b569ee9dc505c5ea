#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/user_folders.hpp"

namespace quorvia::platform {

// The XDG base directories of the current user. The environment and the password database are
// reached through lookups so that tests need not change the process's own.
class XdgUserFolders final : public UserFolders {
 public:
  // The value of an environment variable, or null when it is not set.
  using EnvironmentLookup = std::function<const char*(const char*)>;
  // The home directory in the password database entry of the current user.
  using PasswdHomeLookup = std::function<std::optional<std::string>()>;

  XdgUserFolders();
  XdgUserFolders(EnvironmentLookup environment, PasswdHomeLookup passwd_home);

  // $XDG_DATA_HOME when absolute, else <home>/.local/share.
  std::optional<std::filesystem::path> application_data() const override;

  // $XDG_STATE_HOME when absolute, else <home>/.local/state.
  std::optional<std::filesystem::path> local_state() const override;

  // $XDG_CONFIG_HOME when absolute, else <home>/.config.
  std::optional<std::filesystem::path> config_home() const;

 private:
  std::optional<std::filesystem::path> home() const;
  std::optional<std::filesystem::path> base_directory(const char* variable,
                                                      const char* home_relative) const;

  EnvironmentLookup environment_;
  PasswdHomeLookup passwd_home_;
};

}  // namespace quorvia::platform
