/*
 * Decides which addresses may leave for the system's handler: scheme_of() reads the scheme, the
 * permissions are asked about it, and a new-window request must also come from the user.
 */
#include "app/link_opener.hpp"

#include <cctype>

namespace quorvia::app {

std::optional<std::string> scheme_of(std::string_view address) {
  // A letter, then letters, digits, "+", "-" or ".", up to the first colon.
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The character functions are undefined for negative values, hence the cast; the 0x80 test
    // then keeps non-ASCII bytes out in whatever locale is set.
    const auto c = static_cast<unsigned char>(address[i]);
    const bool valid =
        c < 0x80 &&
        (std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')));
    if (!valid) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool opens_in_system_handler(const platform::PermissionSet& permissions, std::string_view address) {
  if (!permissions.allows("opener:open-url")) return false;
  const auto scheme = scheme_of(address);
  // An address without a valid scheme is refused here before the scheme list is asked.
  return scheme && permissions.opens(*scheme);
}

bool opens_new_window_in_system_handler(const platform::PermissionSet& permissions,
                                        const NewWindowRequest& request) {
  return request.user_initiated && opens_in_system_handler(permissions, request.address);
}

}  // namespace quorvia::app
