/*
 * Declares the Linux implementation of HostIntegration: one object owns the folder lookup, the
 * file access and the X11 keyboard lockdown beside the autostart identifier, and they are
 * destroyed with it, in reverse order of declaration.
 */
#pragma once

#include <string>

#include "platform/host_integration.hpp"
#include "platform/linux/posix_file_system.hpp"
#include "platform/linux/x11_keyboard_lockdown.hpp"
#include "platform/linux/xdg_user_folders.hpp"

namespace quorvia::platform {

class LinuxHostIntegration final : public HostIntegration {
 public:
  // `identifier` names the autostart entry.
  explicit LinuxHostIntegration(std::string identifier);

  void disable_edge_swipe(Window* main) override;
  void install_keyboard_lockdown() override;
  void register_autostart() override;
  void install_display_state_watch(Window& main, HostEvents& events) override;

 private:
  std::string identifier_;
  XdgUserFolders folders_;
  PosixFileSystem files_;
  X11KeyboardLockdown keyboard_lockdown_;
};

}  // namespace quorvia::platform
