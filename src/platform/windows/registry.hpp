#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvia::platform {

// Writes a value under a key of the current user's hive, creating the key when missing
// (non-volatile, opened for writing only). False when the key cannot be opened or the value
// cannot be written.
bool write_current_user_dword(std::wstring_view subkey, std::wstring_view name, DWORD value);
// A REG_SZ value: UTF-16 with its terminating NUL, which the stored size counts.
bool write_current_user_string(std::wstring_view subkey, std::wstring_view name,
                               std::wstring_view value);

}  // namespace quorvia::platform
