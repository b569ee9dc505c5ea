#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvia::app {

// The addresses the program is built for; fixed at build time.
struct BuildConfig {
  std::string backend_origin;  // https in production
  std::string panel_url;
  std::string s3_endpoint;
  std::string storage_source;  // the storage wildcard source of the page's policy
  std::string default_bucket;
};

Result<BuildConfig> parse_build_config(std::string_view json_text);

}  // namespace quorvia::app
