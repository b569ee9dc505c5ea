#pragma once

#include <windows.h>

#include <string>

namespace quorvia::platform::webview2 {

// The shell's text for a failed WebView2 call: the system's message for the HRESULT, followed by
// " (HRESULT 0x........)".
std::string hresult_text(HRESULT result);

// Why the web engine could not start. Without an installed WebView2 Runtime the loader finds no
// browser to start, and the text says which runtime is missing and where it is to be had.
std::string environment_failure_text(HRESULT result);

}  // namespace quorvia::platform::webview2
