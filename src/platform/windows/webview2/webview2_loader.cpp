/*
 * Loads the WebView2 loader DLL at run time, looks up the one export needed and keeps module and
 * function pointer in one object. The constructor is private, so load() has to succeed before an
 * environment can be asked for. Either failing step comes back as text with the system's reason.
 */
#include "platform/windows/webview2/webview2_loader.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/win32_error.hpp"

namespace quorvia::platform::webview2 {
namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

std::filesystem::path program_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // A path that is cut off returns the full buffer size, so only a smaller length proves it
    // whole; otherwise 260 characters grow to 520, then 1040.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::filesystem::path(path.data()).parent_path();
    path.resize(path.size() * 2);
  }
}

}  // namespace

Result<WebView2Loader> WebView2Loader::load() {
  // By full path: the DLL search order is not asked, so no other folder can supply it.
  const std::filesystem::path file = program_folder() / kLoaderName;
  Module module(LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    return Error{"WebView2Loader.dll could not be loaded from the program's folder: " +
                 os_error_text(GetLastError())};
  }
  // The exported function's real type is restored from the untyped pointer GetProcAddress gives.
  auto* found = reinterpret_cast<void (*)()>(
      GetProcAddress(module.get(), "CreateCoreWebView2EnvironmentWithOptions"));
  if (found == nullptr) {
    return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                 os_error_text(GetLastError())};
  }
  // The function pointer is valid only while the DLL stays loaded, so the object that calls it
  // also owns the module.
  return WebView2Loader(std::move(module), reinterpret_cast<CreateEnvironment>(found));
}

HRESULT WebView2Loader::create_environment(
    PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* created) const {
  return create_(nullptr, user_data_folder, options, created);
}

}  // namespace quorvia::platform::webview2
