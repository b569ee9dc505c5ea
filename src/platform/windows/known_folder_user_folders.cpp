#include "platform/windows/known_folder_user_folders.hpp"

#include <windows.h>
// windows.h first: the shell headers build on it.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>

namespace quorvia::platform {
namespace {

struct CoTaskMemFreeDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> KnownFolderUserFolders::application_data() const {
  wchar_t* raw = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // The text is the caller's to free, also when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemFreeDeleter> path(raw);
  if (FAILED(found) || raw == nullptr) return std::nullopt;
  return std::filesystem::path(path.get());
}

}  // namespace quorvia::platform
