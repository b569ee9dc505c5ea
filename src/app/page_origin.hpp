#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::app {

// The fixed origin under which a shell serves the built-in page: what the page's policy means
// by 'self' and what the page sends as Origin to the backend (which must allow it for CORS).
struct PageOrigin {
  std::string_view scheme;
  std::string_view host;

  // "scheme://host"
  std::string text() const;
  // The address of a page resource: the origin followed by "/" and `path`.
  std::string address(std::string_view path) const;
  // The resource path that a request address asks for ("/assets/quorvia.js"; "/" for the bare
  // origin), without query or fragment; nothing when the address is not under this origin.
  std::optional<std::string> path_of(std::string_view address) const;
};

// WebKitGTK serves the page from a URI scheme of the program's own.
inline constexpr PageOrigin kWebKitPageOrigin{"quorvia", "localhost"};

// WebView2 answers the requests for a local host name itself (they never reach the network).
// Not a custom scheme: WebView2 does not load module scripts from one, and the page is one.
inline constexpr PageOrigin kWebView2PageOrigin{"https", "quorvia.localhost"};

}  // namespace quorvia::app
