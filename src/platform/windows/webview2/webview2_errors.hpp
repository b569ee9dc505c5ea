#pragma once

#include <windows.h>

#include <string>

#include "app/engine_retry.hpp"

namespace quorvia::platform::webview2 {

// The shell's text for a failed WebView2 call: the system's message for the HRESULT, followed by
// " (HRESULT 0x........)".
std::string hresult_text(HRESULT result);

// How a failed environment or controller creation is retried: the loader's file-not-found is a
// missing runtime, and the reference never retries HRESULT_FROM_WIN32(ERROR_INVALID_STATE) (an
// instance with other options holds the data folder, or the profile is being deleted).
app::EngineFailure engine_failure_of(HRESULT result);

// Why the web engine could not start. Without an installed WebView2 Runtime the loader finds no
// browser to start, and the text says which runtime is missing and where it is to be had.
std::string environment_failure_text(HRESULT result);

}  // namespace quorvia::platform::webview2
