#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media_response.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "log/log.hpp"
#include "platform/host_events.hpp"
#include "platform/page_channel.hpp"
#include "platform/window.hpp"

namespace quorvia::platform {

// How a window is created. Properties not listed take the shell's defaults.
struct WindowRecord {
  std::string label;
  std::string address;  // a path of the built-in page resources
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool zoom_hotkeys = false;
};

// What the page may ask of the shell itself (the program's commands are not governed by it).
struct PermissionSet {
  std::string window;                       // the window it applies to
  std::vector<std::string> operations;      // e.g. "event:listen"
  std::vector<std::string> opener_schemes;  // schemes the link opener hands to the system

  bool allows(std::string_view operation) const { return contains(operations, operation); }
  bool opens(std::string_view scheme) const { return contains(opener_schemes, scheme); }

 private:
  static bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
};

struct ServedResource {
  std::string mime_type;
  Bytes body;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the shell's per-user folders (the web engine's data)
  std::vector<WindowRecord> windows;
  std::string content_security_policy;
  PermissionSet permissions;
  // Answers every path under the page's origin (unknown paths answer the document).
  std::function<ServedResource(std::string_view path)> serve;
  // Answers every request for the shell's media origin: the cached media of the content store.
  // Called on the UI thread; the answer's body may be read on any one thread.
  std::function<app::MediaResponse(const app::MediaRequest&)> answer_media;
  // Where the shell raises host events of its own (the engine's memory), on its UI thread; null
  // when nobody listens.
  HostEvents* events = nullptr;
  // Where the shell's own lines go: the standard error and the program's log. The shell writes
  // them to the standard error alone when it is null.
  log::Log* log = nullptr;
};

// A line of the shell, through `config.log` when there is one.
inline void report(const ShellConfig& config, log::Level level, std::string_view text) {
  if (config.log != nullptr) {
    config.log->host(level, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
}

// The desktop web-view shell: windows with the page, connected to the page protocol.
class Shell {
 public:
  using SetupStep = std::function<void(Shell&)>;

  virtual ~Shell() = default;

  // Creates the windows with their page connected to `page`, calls setup once, then runs the
  // event loop on the calling thread until the last window is closed. The error text says which
  // phase failed.
  virtual Result<void> run(const ShellConfig& config, PageEndpoint& page, SetupStep setup) = 0;

  virtual Window* window(std::string_view label) = 0;
};

}  // namespace quorvia::platform
