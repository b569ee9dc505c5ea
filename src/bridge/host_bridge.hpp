#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/display_control.hpp"
#include "platform/monitors.hpp"
#include "platform/power_management.hpp"
#include "platform/window.hpp"
#include "store/content_store.hpp"
#include "store/secret_store.hpp"

namespace quorvia::bridge {

// The single handler of the page's commands: looks the name up in the command table, decodes
// the arguments in table order, runs the body and answers one JSON value or one error text.
class HostBridge {
 public:
  HostBridge(store::ContentStore& content, store::SecretStore& secrets,
             platform::PowerManagement& power, platform::DisplayControl& display,
             platform::MonitorFinder& monitors);

  // `caller` is the window hosting the calling page; null where there is none (commands that
  // act on a window then fail).
  Result<nlohmann::json> handle(std::string_view command, const nlohmann::json& args,
                                platform::Window* caller);

 private:
  store::ContentStore& content_;
  store::SecretStore& secrets_;
  platform::PowerManagement& power_;
  platform::DisplayControl& display_;
  platform::MonitorFinder& monitors_;
};

}  // namespace quorvia::bridge
