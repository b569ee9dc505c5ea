/*
 * Finds the path of the running program and writes the desktop entry that starts it at log-in. The
 * result of the path lookup has the type that the writer takes as its executable path, so a failed
 * lookup can be handed on as it is and becomes an error there. The writer does all its checks
 * before it touches the file system.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "platform/linux/autostart_desktop_entry.hpp"

namespace quorvia::platform {

std::optional<std::string> running_executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminator and does not report a cut, so only a count below the buffer size
    // proves the whole path arrived: 4096 bytes in a 4096-byte buffer count as cut.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // The kernel marks an executable replaced or removed since start; that name starts
      // nothing at the next log-in.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.ends_with(kDeleted)) return std::nullopt;
      return path;
    }
    // The link may have been cut at the buffer's end: try again with more room.
    if (buffer.size() >= (1u << 16)) return std::nullopt;
    // The sizes tried are 4096, 8192, 16384, 32768 and 65536; a path that fills the last one gives
    // nullopt.
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> write_autostart_entry(const std::optional<std::filesystem::path>& config_home,
                                   std::string_view identifier,
                                   const std::optional<std::string>& executable_path,
                                   FileSystem& files) {
  if (!config_home) return Error{"no configuration directory"};
  if (!executable_path) return Error{"the executable's path is unknown"};
  const std::optional<std::string> entry = autostart_desktop_entry(*executable_path);
  if (!entry) return Error{"the executable's path cannot be written into a desktop entry"};

  const std::filesystem::path directory = *config_home / "autostart";
  if (Result<void> made = files.create_directories(directory); !made) return made;
  // These bytes belong to `entry`, which must stay alive and unchanged until replace_file returns.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->data());
  return files.replace_file(directory / (std::string(identifier) + ".desktop"),
                            ByteView(bytes, entry->size()));
}

}  // namespace quorvia::platform
