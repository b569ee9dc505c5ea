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

// A page's request for another window: a target=_blank link or window.open.
struct NewWindowRequest {
  std::string_view address;
  // Started by the user (a click or a key), not by a script on its own (a widget's timer).
  bool user_initiated = false;
};

// Whether the request goes to the system's handler. Nothing ever opens inside the player (the
// shell marks every request handled); a request the user did not start is refused whatever its
// address, since the engine's popup blocker does not stop it (WebView2), and the others go as
// opens_in_system_handler() says.
bool opens_new_window_in_system_handler(const platform::PermissionSet& permissions,
                                        const NewWindowRequest& request);

}  // namespace quorvia::app
