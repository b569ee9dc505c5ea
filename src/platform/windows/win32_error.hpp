#pragma once

#include <windows.h>

#include <string>

namespace quorvia::platform {

// The system's message for a Win32 error code, in the user's display language, followed by
// " (os error N)".
std::string os_error_text(DWORD code);

}  // namespace quorvia::platform
