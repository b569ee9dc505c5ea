/*
 * Checks the folder built from a base and an identifier, and the one error given for a base that
 * cannot be used.
 */
#include "app/web_view_data_folder.hpp"

#include <gtest/gtest.h>

namespace quorvia::app {
namespace {

namespace fs = std::filesystem;

TEST(WebViewDataFolderTest, LivesUnderTheLocalApplicationDataAndTheIdentifier) {
  // Built from the current path, as it must be absolute on the platform running the test.
  const fs::path local = fs::current_path() / "AppData" / "Local";
  auto folder = web_view_data_folder(local, "com.quorvia.windows");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), local / "com.quorvia.windows" / "web-view");
}

TEST(WebViewDataFolderTest, RefusesAnUnknownOrRelativeFolder) {
  // An empty path is present but not absolute, so it fails like a relative one.
  for (const auto& local : {std::optional<fs::path>{}, std::optional<fs::path>{"AppData/Local"},
                            std::optional<fs::path>{""}}) {
    auto folder = web_view_data_folder(local, "com.quorvia.windows");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "the user's local application data folder is unknown");
  }
}

}  // namespace
}  // namespace quorvia::app
