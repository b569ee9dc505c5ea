#include "app/run.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "app/media_response.hpp"
#include "app/program_log.hpp"
#include "app/setup_host.hpp"
#include "bridge/page_protocol.hpp"
#include "log/standard_error_sink.hpp"
#include "platform/host_platform.hpp"
#include "platform/threads.hpp"

namespace quorvia::app {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr int kFailureStatus = 101;

}  // namespace

int run() {
  // First, so that every line of the host reaches the log, a failed start-up's too.
  log::StandardErrorSink standard_error;
  platform::HostPlatform os = platform::make_host_platform(kApplicationIdentifier);
  const std::unique_ptr<log::Log> program_log =
      open_program_log(os, kApplicationIdentifier, standard_error);

  std::optional<AppConfig> config;
  std::string config_failure;
  auto started = platform::run_on_thread_and_join(kStartupStackBytes, [&] {
    auto built = build_app_config(embedded_build_config(), embedded_page_resources(),
                                  platform::shell_media_origin());
    if (built) {
      config.emplace(std::move(built).value());
    } else {
      config_failure = built.error();
    }
  });
  if (!started) {
    program_log->host(log::Level::error,
                      "unable to create thread with 8MiB stack: " + started.error());
    return kFailureStatus;
  }
  if (!config) {
    program_log->host(log::Level::error,
                      "The generated configuration failed during creation: " + config_failure);
    return kFailureStatus;
  }
  program_log->note(log::Level::info, config->product_name + " " + config->version +
                                          " starts; its backend is " +
                                          config->build.backend_origin);

  HostServices services(os, config->identifier, *program_log);
  config->shell.log = program_log.get();
  config->shell.serve = [&resources = config->resources](std::string_view path) {
    return resources.serve(path);
  };
  // Made here, on the UI thread, before any command runs (see MediaServer).
  const MediaServer media(services.store_directory());
  config->shell.answer_media = [&media](const MediaRequest& request) {
    return media.answer(request);
  };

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
  config->shell.events = &page;
  auto shell = platform::make_shell();
  auto ran = shell->run(config->shell, page,
                        [&](platform::Shell& ready) { setup_host(ready, *os.integration, page); });
  if (!ran) {
    program_log->host(log::Level::error, ran.error());
    return kFailureStatus;
  }
  program_log->note(log::Level::info, config->product_name + " ends: its window was closed");
  return 0;
}

}  // namespace quorvia::app
