#include "platform/host_platform.hpp"

#include <string>

#include "platform/linux/ddc_monitor_finder.hpp"
#include "platform/linux/linux_host_integration.hpp"
#include "platform/linux/linux_power_management.hpp"
#include "platform/linux/posix_file_system.hpp"
#include "platform/linux/sodium_secret_protector.hpp"
#include "platform/linux/x11_display_control.hpp"
#include "platform/linux/xdg_user_folders.hpp"

namespace quorvia::platform {

HostPlatform make_host_platform(std::string_view identifier) {
  auto folders = std::make_unique<XdgUserFolders>();
  // The key lives apart from the stores' directory, so a copy of that directory is not enough
  // to read the secrets.
  auto key_file = folders->config_home().value_or(std::filesystem::path("/nonexistent")) /
                  std::string(identifier) / "secret-store.key";
  HostPlatform os;
  os.secrets = std::make_unique<SodiumSecretProtector>(key_file);
  os.folders = std::move(folders);
  os.files = std::make_unique<PosixFileSystem>();
  os.power = std::make_unique<LinuxPowerManagement>();
  os.integration = std::make_unique<LinuxHostIntegration>(std::string(identifier));
  os.display = std::make_unique<X11DisplayControl>();
  os.monitors = std::make_unique<DdcMonitorFinder>();
  return os;
}

}  // namespace quorvia::platform
