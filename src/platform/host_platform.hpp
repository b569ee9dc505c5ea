#pragma once

#include <memory>
#include <string_view>

#include "app/page_origin.hpp"
#include "platform/display_control.hpp"
#include "platform/file_system.hpp"
#include "platform/host_integration.hpp"
#include "platform/monitors.hpp"
#include "platform/power_management.hpp"
#include "platform/secret_protector.hpp"
#include "platform/shell.hpp"
#include "platform/user_folders.hpp"

namespace quorvia::platform {

// This operating system's side of everything the host's commands and start-up steps touch.
struct HostPlatform {
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<UserFolders> folders;
  std::unique_ptr<SecretProtector> secrets;
  std::unique_ptr<PowerManagement> power;
  std::unique_ptr<HostIntegration> integration;
  std::unique_ptr<DisplayControl> display;
  std::unique_ptr<MonitorFinder> monitors;
};

// `identifier` is the application's reverse-domain identifier; it names per-user locations.
HostPlatform make_host_platform(std::string_view identifier);

std::unique_ptr<Shell> make_shell();

// The origin under which the shell of make_shell() answers the cached media
// (ShellConfig::answer_media): the page's policy must let the page load from it.
app::PageOrigin shell_media_origin();

}  // namespace quorvia::platform
