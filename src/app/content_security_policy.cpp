/*
 * Builds the page's policy as one string, joining fixed directives with the configured storage and
 * backend sources and the media origin.
 */
#include "app/content_security_policy.hpp"

namespace quorvia::app {
namespace {

// The realtime channel's address: the backend origin with the WebSocket scheme.
std::string websocket_form(const std::string& origin) {
  // Only the scheme's 8 or 7 characters are cut, so host and port stay whole; an origin with
  // neither prefix comes back unchanged.
  if (origin.starts_with("https://")) return "wss://" + origin.substr(8);
  if (origin.starts_with("http://")) return "ws://" + origin.substr(7);
  return origin;
}

}  // namespace

std::string content_security_policy(const BuildConfig& config, const PageOrigin& media_origin) {
  const std::string& storage = config.storage_source;
  const std::string media = media_origin.text();
  // 'none' is the fallback for each kind of load without a directive of its own, so a new kind
  // needs its own directive here.
  return "default-src 'none'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' blob: " +
         storage + " " + media +
         " data:; "
         "media-src 'self' blob: " +
         storage + " " + media +
         "; "
         "connect-src 'self' data: " +
         config.backend_origin + " " + websocket_form(config.backend_origin) + " " + storage + " " +
         media +
         "; "
         "frame-src blob: https: http: " +
         media +
         "; "
         "base-uri 'self'";
}

}  // namespace quorvia::app
