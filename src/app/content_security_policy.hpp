#pragma once

#include <string>

#include "app/build_config.hpp"
#include "app/page_origin.hpp"

namespace quorvia::app {

// The policy the page runs under: its own requests reach only the backend, the storage service
// and the shell's media origin (the cached media files); frames may load any web address.
std::string content_security_policy(const BuildConfig& config, const PageOrigin& media_origin);

}  // namespace quorvia::app
