/*
 * Writes an origin and its addresses as text, and takes a request address apart again to find the
 * resource path under that origin.
 */
#include "app/page_origin.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace quorvia::app {

std::string PageOrigin::text() const { return std::string(scheme) + "://" + std::string(host); }

std::string PageOrigin::address(std::string_view path) const {
  return text() + "/" + std::string(path);
}

std::optional<std::string> PageOrigin::path_of(std::string_view address) const {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos ||
      !same_ignoring_case(address.substr(0, separator), scheme))
    return std::nullopt;
  std::string_view rest = address.substr(separator + 3);
  // Scheme and host compare without case; the host ends where the path, query or fragment starts.
  const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
  // The part compared still holds any port or user name, so "quorvia.localhost:8443" is refused.
  if (!same_ignoring_case(rest.substr(0, host_end), host)) return std::nullopt;
  rest.remove_prefix(host_end);
  std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  return path.empty() ? std::string("/") : std::string(path);
}

}  // namespace quorvia::app
