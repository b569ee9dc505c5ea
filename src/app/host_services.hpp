#pragma once

#include <string>

#include "bridge/host_bridge.hpp"
#include "log/log.hpp"
#include "platform/host_platform.hpp"
#include "store/content_store.hpp"
#include "store/partial_media.hpp"
#include "store/secret_store.hpp"
#include "store/store_path.hpp"

namespace quorvia::app {

// The command bodies and the bridge that serves them, over one operating system's platform.
class HostServices {
 public:
  HostServices(platform::HostPlatform& os, const std::string& identifier, log::Log& log);
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  bridge::HostBridge& bridge() { return bridge_; }
  // The one store directory the commands use, for whatever else reads the store.
  store::StoreDirectory& store_directory() { return directory_; }

 private:
  store::StoreDirectory directory_;
  store::ContentStore content_;
  store::PartialMedia partials_;
  store::SecretStore secrets_;
  bridge::HostBridge bridge_;
};

}  // namespace quorvia::app
