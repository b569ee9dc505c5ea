#include "platform/linux/xdg_user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quorvia::platform {
namespace {

std::optional<std::string> passwd_home_of_current_user() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion; 1024 bytes is then only a first try.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it holds at least 1 MiB; an
    // ERANGE at that size falls through to the check below and gives nullopt.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A user without an entry is no error for getpwuid_r: it returns 0 and leaves `found` null, so
    // both need checking.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    // pw_dir points into `buffer`, which ends with this function, so the text is copied out.
    return std::string(found->pw_dir);
  }
}

}  // namespace

XdgUserFolders::XdgUserFolders()
    : XdgUserFolders([](const char* name) -> const char* { return std::getenv(name); },
                     passwd_home_of_current_user) {}

XdgUserFolders::XdgUserFolders(EnvironmentLookup environment, PasswdHomeLookup passwd_home)
    : environment_(std::move(environment)), passwd_home_(std::move(passwd_home)) {}

std::optional<std::filesystem::path> XdgUserFolders::application_data() const {
  return base_directory("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgUserFolders::local_state() const {
  return base_directory("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> XdgUserFolders::config_home() const {
  return base_directory("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgUserFolders::home() const {
  // An empty $HOME is as good as none.
  if (const char* home = environment_("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  if (std::optional<std::string> home = passwd_home_()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgUserFolders::base_directory(
    const char* variable, const char* home_relative) const {
  // Relative values are ignored, as the XDG base directory rules require.
  if (const char* value = environment_(variable); value != nullptr) {
    // A variable set to an empty string gives an empty path, which is not absolute, so it falls
    // back to the home directory like a relative value.
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  if (std::optional<std::filesystem::path> home_dir = home()) return *home_dir / home_relative;
  return std::nullopt;
}

}  // namespace quorvia::platform
