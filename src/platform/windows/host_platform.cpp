/*
 * Assembles the Windows implementations of the platform services into one HostPlatform, creating
 * each anew on every call and handing it over to the returned struct.
 */
#include "platform/host_platform.hpp"

#include "platform/windows/dpapi_secret_protector.hpp"
#include "platform/windows/dxva2_monitor_finder.hpp"
#include "platform/windows/known_folder_user_folders.hpp"
#include "platform/windows/win32_display_control.hpp"
#include "platform/windows/win32_file_system.hpp"
#include "platform/windows/windows_host_integration.hpp"
#include "platform/windows/windows_power_management.hpp"

namespace quorvia::platform {
// The identifier is ignored: none of the services built here takes it.
HostPlatform make_host_platform(std::string_view /*identifier*/) {
  HostPlatform os;
  os.files = std::make_unique<Win32FileSystem>();
  os.folders = std::make_unique<KnownFolderUserFolders>();
  os.secrets = std::make_unique<DpapiSecretProtector>();
  os.power = std::make_unique<WindowsPowerManagement>();
  os.integration = std::make_unique<WindowsHostIntegration>();
  os.display = std::make_unique<Win32DisplayControl>();
  // The finder's default argument supplies the real DXVA2 calls.
  os.monitors = std::make_unique<Dxva2MonitorFinder>();
  return os;
}

}  // namespace quorvia::platform
