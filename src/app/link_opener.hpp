#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace quorvia::app {

// The scheme of an absolute address, in lower case ("HTTPS://x" gives "https"); nothing when
// the address does not start with a valid scheme and a colon.
std::optional<std::string> scheme_of(std::string_view address);

// Whether a link the page wants in another window goes to the system's handler: only when the
// permissions allow the opener and name the address's scheme (http, https, mailto, tel). Every
// other address is refused; the player's window never leaves its page either way.
bool opens_in_system_handler(const platform::PermissionSet& permissions, std::string_view address);

}  // namespace quorvia::app
