#pragma once

#include <windows.h>

#include <string>

namespace quorvia::platform {

// The system's message for a Win32 error code, in the user's display language, followed by
// " (os error N)".
std::string os_error_text(DWORD code);

// The system's message alone, for a Win32 error code or an HRESULT; "Unknown error" when the
// system has none.
std::string system_message(DWORD code);

}  // namespace quorvia::platform
