#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::platform {

// UTF-16 from the system to UTF-8; nullopt when it holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view utf16);

}  // namespace quorvia::platform
