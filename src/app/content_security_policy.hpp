#pragma once

#include <string>

#include "app/build_config.hpp"

namespace quorvia::app {

// The policy the page runs under: its own requests reach only the backend and the storage
// service; frames may load any web address.
std::string content_security_policy(const BuildConfig& config);

}  // namespace quorvia::app
