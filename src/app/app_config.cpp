#include "app/app_config.hpp"

#include <memory>
#include <utility>

#include "app/content_security_policy.hpp"

namespace quorvia::app {
namespace {

platform::WindowRecord main_window() {
  platform::WindowRecord window;
  window.label = "main";
  window.address = "index.html";
  window.title = "Quorvia";
  window.width = 800;
  window.height = 600;
  return window;  // resizable, decorated, visible, focused, not full screen: the defaults
}

// The page uses nothing of the shell but event subscription; the opener hands links to the
// system's handler for these schemes only.
platform::PermissionSet main_permissions() {
  return {.window = "main",
          .operations = {"event:listen", "event:unlisten", "opener:open-url"},
          .opener_schemes = {"http", "https", "mailto", "tel"}};
}

}  // namespace

Result<AppConfig> build_app_config(std::string_view build_config_json,
                                   std::span<const EmbeddedResource> resources,
                                   const PageOrigin& media_origin) {
  auto build = parse_build_config(build_config_json);
  if (!build) return Error{build.error()};
  auto pages = PageResources::load(resources);
  if (!pages) return Error{pages.error()};

  AppConfig config{.product_name = "Quorvia",
                   .version = "0.1.0",
                   .identifier = kApplicationIdentifier,
                   .build = std::move(build).value(),
                   .resources = std::move(pages).value(),
                   .shell = {}};
  config.shell.product_name = config.product_name;
  config.shell.version = config.version;
  config.shell.identifier = config.identifier;
  config.shell.windows = {main_window()};
  config.shell.content_security_policy = content_security_policy(config.build, media_origin);
  config.shell.permissions = main_permissions();
  return config;
}

}  // namespace quorvia::app
