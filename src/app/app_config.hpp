#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/build_config.hpp"
#include "app/embedded_resources.hpp"
#include "app/page_origin.hpp"
#include "app/page_resources.hpp"
#include "common/result.hpp"
#include "platform/shell.hpp"

namespace quorvia::app {

// Reverse-domain identifier: names the per-user data directory of the stores.
inline constexpr const char* kApplicationIdentifier = "com.quorvia.windows";

// The configuration the host is built with; fixed at build time and read once at start-up.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data directory of the stores
  BuildConfig build;
  PageResources resources;
  platform::ShellConfig shell;  // windows, content security policy, permissions
};

// `media_origin` is where the shell that shows the page answers the cached media.
Result<AppConfig> build_app_config(std::string_view build_config_json,
                                   std::span<const EmbeddedResource> resources,
                                   const PageOrigin& media_origin);

}  // namespace quorvia::app
