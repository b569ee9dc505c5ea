#include "platform/linux/autostart_desktop_entry.hpp"

#include <cstddef>
#include <cstdint>

#include "common/utf8.hpp"

namespace quorvia::platform {
namespace {

bool is_control(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The path as one double-quoted Exec argument. Two rules stack: inside the quotes the double
// quote, backtick, dollar and backslash take a backslash; then the value, being a desktop-entry
// string, doubles every backslash. A literal % is written %% so it is not read as a field code.
std::optional<std::string> quoted_exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < path.size();) {
    const std::optional<DecodedChar> decoded = decode_utf8(path.substr(i));
    if (!decoded || is_control(path[i])) return std::nullopt;
    const std::size_t length = decoded->length;
    const char c = path[i];
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.append(path.substr(i, length));
    }
    i += length;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::optional<std::string> autostart_desktop_entry(std::string_view executable_path) {
  if (executable_path.empty() || executable_path.front() != '/') return std::nullopt;
  const std::optional<std::string> exec = quoted_exec_argument(executable_path);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvia\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace quorvia::platform
