#include "platform/windows/webview2/webview2_errors.hpp"

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/windows/wide_text.hpp"

namespace quorvia::platform::webview2 {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

std::string system_message(HRESULT result) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
  if (length == 0 || raw == nullptr) return "unknown error";
  std::wstring_view text(raw, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  return narrow(text).value_or("unknown error");
}

}  // namespace

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return system_message(result) + " (HRESULT " + code + ")";
}

std::string environment_failure_text(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return "the Microsoft Edge WebView2 Runtime is not installed; get it from "
           "https://developer.microsoft.com/microsoft-edge/webview2/ and start Quorvia again";
  }
  return "the WebView2 Runtime could not be started: " + hresult_text(result);
}

}  // namespace quorvia::platform::webview2
