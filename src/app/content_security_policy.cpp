#include "app/content_security_policy.hpp"

namespace quorvia::app {
namespace {

// The realtime channel's address: the backend origin with the WebSocket scheme.
std::string websocket_form(const std::string& origin) {
  if (origin.starts_with("https://")) return "wss://" + origin.substr(8);
  if (origin.starts_with("http://")) return "ws://" + origin.substr(7);
  return origin;
}

}  // namespace

std::string content_security_policy(const BuildConfig& config) {
  const std::string& storage = config.storage_source;
  return "default-src 'none'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' blob: " +
         storage +
         " data:; "
         "media-src 'self' blob: " +
         storage +
         "; "
         "connect-src 'self' data: " +
         config.backend_origin + " " + websocket_form(config.backend_origin) + " " + storage +
         "; "
         "frame-src blob: https: http:; "
         "base-uri 'self'";
}

}  // namespace quorvia::app
