#include "platform/windows/known_folder_user_folders.hpp"

#include <windows.h>
// windows.h first: the shell headers build on it.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/windows/co_task_memory.hpp"

namespace quorvia::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID folder) {
  wchar_t* raw = nullptr;
  const HRESULT found = SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &raw);
  // The text is the caller's to free, also when the call fails.
  const CoTaskText path(raw);
  if (FAILED(found) || raw == nullptr) return std::nullopt;
  return std::filesystem::path(path.get());
}

}  // namespace

std::optional<std::filesystem::path> KnownFolderUserFolders::application_data() const {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> KnownFolderUserFolders::local_state() const {
  return local_application_data();
}

std::optional<std::filesystem::path> KnownFolderUserFolders::local_application_data() {
  return known_folder(FOLDERID_LocalAppData);
}

}  // namespace quorvia::platform
