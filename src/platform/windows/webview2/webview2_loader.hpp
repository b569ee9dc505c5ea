#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <type_traits>

#include "common/result.hpp"

namespace quorvia::platform::webview2 {

// WebView2Loader.dll, which finds the installed WebView2 Runtime. It is loaded from the
// program's own folder when the shell starts, so that a missing DLL is a failure the shell
// reports rather than a program that the system refuses to start.
class WebView2Loader {
 public:
  static Result<WebView2Loader> load();

  // CreateCoreWebView2EnvironmentWithOptions with the installed runtime.
  HRESULT create_environment(
      PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* created) const;

 private:
  struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };
  using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

  WebView2Loader(Module module, CreateEnvironment create)
      : module_(std::move(module)), create_(create) {}

  Module module_;
  CreateEnvironment create_;
};

}  // namespace quorvia::platform::webview2
