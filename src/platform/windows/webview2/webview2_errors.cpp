/*
 * Sorts the HRESULT of a failed WebView2 call into a retry class and words it for people; the
 * class and the text test for the same wrapped ERROR_FILE_NOT_FOUND, so the two checks must stay
 * in step.
 */
#include "platform/windows/webview2/webview2_errors.hpp"

#include <cstdio>

#include "platform/windows/win32_error.hpp"

namespace quorvia::platform::webview2 {

std::string hresult_text(HRESULT result) {
  char code[16];
  // The cast gives %lX the unsigned long it expects; E_FAIL becomes 0x80004005, ten characters
  // that fit with their terminator.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return system_message(static_cast<DWORD>(result)) + " (HRESULT " + code + ")";
}

app::EngineFailure engine_failure_of(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return app::EngineFailure::runtime_missing;
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return app::EngineFailure::permanent;
  return app::EngineFailure::transient;
}

std::string environment_failure_text(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return "the Microsoft Edge WebView2 Runtime is not installed; get it from "
           "https://developer.microsoft.com/microsoft-edge/webview2/ and start Quorvia again";
  }
  return "the WebView2 Runtime could not be started: " + hresult_text(result);
}

}  // namespace quorvia::platform::webview2
