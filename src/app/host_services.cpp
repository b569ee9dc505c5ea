#include "app/host_services.hpp"

namespace quorvia::app {

HostServices::HostServices(platform::HostPlatform& os, const std::string& identifier)
    : content_(store::StoreLocation{*os.folders, *os.files, identifier}),
      secrets_(store::StoreLocation{*os.folders, *os.files, identifier}, *os.secrets),
      bridge_(content_, secrets_, *os.power, *os.display, *os.monitors) {}

}  // namespace quorvia::app
