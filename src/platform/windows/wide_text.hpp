#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::platform {

// UTF-16 from the system to UTF-8; nullopt when it holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view utf16);

// UTF-8 to UTF-16 for the system; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);

}  // namespace quorvia::platform
