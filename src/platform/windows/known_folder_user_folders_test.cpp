/*
 * Checks both folder lookups against the environment variables that the system sets for the same
 * folders, so the expected paths come from the running machine and are not written down here.
 */
#include "platform/windows/known_folder_user_folders.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace quorvia::platform {
namespace {

TEST(KnownFolderUserFoldersTest, IsTheRoamingApplicationDataFolderThatAppDataNames) {
  // Room for the longest value an environment variable can have, 32767 characters and a NUL; on
  // success the returned length leaves the NUL out.
  wchar_t appdata[32768];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, 32768);
  ASSERT_GT(length, 0u) << "the system sets %APPDATA% for every process";

  const auto folder = KnownFolderUserFolders().application_data();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->wstring(), std::wstring(appdata, length));
}

TEST(KnownFolderUserFoldersTest, TheLocalFolderIsTheOneLocalAppDataNamesNotTheRoamingOne) {
  wchar_t local[32768];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, 32768);
  ASSERT_GT(length, 0u) << "the system sets %LOCALAPPDATA% for every process";

  const auto folder = KnownFolderUserFolders::local_application_data();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->wstring(), std::wstring(local, length));
  EXPECT_NE(folder, KnownFolderUserFolders().application_data());
}

}  // namespace
}  // namespace quorvia::platform
