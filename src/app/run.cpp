/*
 * Starts the program and keeps its parts alive while the shell runs. The configuration is built on
 * a thread of its own and joined; then the platform, the services, the media server and the page
 * protocol are made in turn and wired into the shell's configuration by reference. Requests from
 * the page go through the protocol to the services' bridge. A failure that is reported back on the
 * way is printed to stderr and ends in one common exit status.
 */
#include "app/run.hpp"

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "app/media_response.hpp"
#include "app/setup_host.hpp"
#include "bridge/page_protocol.hpp"
#include "platform/host_platform.hpp"
#include "platform/threads.hpp"

namespace quorvia::app {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr int kFailureStatus = 101;

}  // namespace

int run() {
  // Filled in by the thread below. Exactly one of the two is set there, unless the thread could
  // not start.
  std::optional<AppConfig> config;
  std::string config_failure;
  // Capturing the locals by reference works because the thread is joined before they are read.
  auto started = platform::run_on_thread_and_join(kStartupStackBytes, [&] {
    auto built = build_app_config(embedded_build_config(), embedded_page_resources(),
                                  platform::shell_media_origin());
    if (built) {
      config.emplace(std::move(built).value());
    } else {
      config_failure = built.error();
    }
  });
  // Checked first: without a thread `config` is empty too, and the next message would give no
  // reason.
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack: " << started.error() << '\n';
    return kFailureStatus;
  }
  if (!config) {
    std::cerr << "The generated configuration failed during creation: " << config_failure << '\n';
    return kFailureStatus;
  }

  platform::HostPlatform os = platform::make_host_platform(config->identifier);
  HostServices services(os, config->identifier);
  // Refers to the resources inside `config`, which must therefore not be reset or replaced while
  // the shell can still ask.
  config->shell.serve = [&resources = config->resources](std::string_view path) {
    return resources.serve(path);
  };
  // Made here, on the UI thread, before any command runs (see MediaServer).
  const MediaServer media(services.store_directory());
  config->shell.answer_media = [&media](const MediaRequest& request) {
    return media.answer(request);
  };

  // Both callbacks refer to `services`, which is declared earlier and so outlives the protocol.
  bridge::PageProtocol page(
      config->shell.permissions,
      [&](std::string_view name, const nlohmann::json& args, bridge::LongValues long_values,
          platform::Window* caller) {
        return services.bridge().call(name, args, long_values, caller);
      },
      bridge::new_sender_token(),
      [&](std::string_view name, std::string_view argument) {
        return services.bridge().argument_reader(name, argument);
      });
  // The configuration keeps a plain pointer. `shell` is declared after `page`, so it is destroyed
  // first.
  config->shell.events = &page;
  auto shell = platform::make_shell();
  // The setup step is handed over rather than called here, because it needs the window that the
  // shell has yet to open.
  auto ran = shell->run(config->shell, page,
                        [&](platform::Shell& ready) { setup_host(ready, *os.integration, page); });
  if (!ran) {
    std::cerr << ran.error() << '\n';
    return kFailureStatus;
  }
  return 0;
}

}  // namespace quorvia::app
