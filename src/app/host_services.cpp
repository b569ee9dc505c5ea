/*
 * Builds the stores over one shared directory and hands them to the bridge.
 */
#include "app/host_services.hpp"

namespace quorvia::app {

// Members initialise in the header's declaration order: directory_ must stay before the stores,
// and bridge_ after them.
HostServices::HostServices(platform::HostPlatform& os, const std::string& identifier, log::Log& log)
    : directory_(store::StoreLocation{*os.folders, *os.files, identifier}),
      content_(directory_),
      partials_(directory_),
      secrets_(directory_, *os.secrets),
      bridge_(content_, partials_, secrets_, *os.power, *os.display, *os.monitors, log) {}

}  // namespace quorvia::app
