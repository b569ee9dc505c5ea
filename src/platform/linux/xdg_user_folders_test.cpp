#include "platform/linux/xdg_user_folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quorvia::platform {
namespace {

struct FoldersCase {
  std::map<std::string, std::string> environment;
  std::optional<std::string> passwd_home;
  std::optional<std::string> data;
  std::optional<std::string> config;
  std::optional<std::string> state;
};

class XdgFolders : public testing::TestWithParam<FoldersCase> {};

TEST_P(XdgFolders, FollowTheBaseDirectoryRules) {
  const FoldersCase& c = GetParam();
  const XdgUserFolders folders(
      [&](const char* name) -> const char* {
        const auto found = c.environment.find(name);
        return found == c.environment.end() ? nullptr : found->second.c_str();
      },
      [&] { return c.passwd_home; });
  const auto as_text = [](const std::optional<std::filesystem::path>& path) {
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
  };
  EXPECT_EQ(as_text(folders.application_data()), c.data);
  EXPECT_EQ(as_text(folders.config_home()), c.config);
  EXPECT_EQ(as_text(folders.local_state()), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XdgFolders,
    testing::Values(FoldersCase{{{"XDG_DATA_HOME", "/xdg/data"},
                                 {"XDG_CONFIG_HOME", "/xdg/config"},
                                 {"XDG_STATE_HOME", "/xdg/state"},
                                 {"HOME", "/home/ana"}},
                                "/etc-home",
                                "/xdg/data",
                                "/xdg/config",
                                "/xdg/state"},
                    FoldersCase{{{"HOME", "/home/ana"}},
                                "/etc-home",
                                "/home/ana/.local/share",
                                "/home/ana/.config",
                                "/home/ana/.local/state"},
                    // Relative values are ignored.
                    FoldersCase{{{"XDG_DATA_HOME", "rel/data"},
                                 {"XDG_CONFIG_HOME", ""},
                                 {"XDG_STATE_HOME", "state"},
                                 {"HOME", "/h"}},
                                std::nullopt,
                                "/h/.local/share",
                                "/h/.config",
                                "/h/.local/state"},
                    // Without $HOME (or with an empty one) the password database decides.
                    FoldersCase{{},
                                "/etc-home",
                                "/etc-home/.local/share",
                                "/etc-home/.config",
                                "/etc-home/.local/state"},
                    FoldersCase{{{"HOME", ""}},
                                "/etc-home",
                                "/etc-home/.local/share",
                                "/etc-home/.config",
                                "/etc-home/.local/state"},
                    FoldersCase{{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

}  // namespace
}  // namespace quorvia::platform
