#include "platform/windows/known_folder_user_folders.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvia::platform {
namespace {

TEST(KnownFolderUserFoldersTest, IsTheRoamingApplicationDataFolderThatAppDataNames) {
  wchar_t appdata[32768];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, 32768);
  ASSERT_GT(length, 0u) << "the system sets %APPDATA% for every process";

  const auto folder = KnownFolderUserFolders().application_data();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->wstring(), std::wstring(appdata, length));
}

}  // namespace
}  // namespace quorvia::platform
