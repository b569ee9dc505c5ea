#pragma once

#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"
#include "bridge/arguments.hpp"
#include "bridge/command_outcome.hpp"
#include "bridge/json_message.hpp"
#include "common/result.hpp"
#include "log/log.hpp"
#include "platform/display_control.hpp"
#include "platform/monitors.hpp"
#include "platform/power_management.hpp"
#include "platform/window.hpp"
#include "store/content_store.hpp"
#include "store/partial_media.hpp"
#include "store/secret_store.hpp"

namespace quorvia::bridge {

// The single handler of the page's commands: looks the name up in the command table, decodes
// the arguments in table order, runs the body and answers one JSON value or one error text.
class HostBridge {
 public:
  HostBridge(store::ContentStore& content, store::PartialMedia& partials,
             store::SecretStore& secrets, platform::PowerManagement& power,
             platform::DisplayControl& display, platform::MonitorFinder& monitors, log::Log& log);

  // `caller` is the window hosting the calling page; null where there is none (commands that
  // act on a window then fail). `args` may hold stand-ins for the message's long texts. A
  // command that may block (set_brightness, up to its time limit) gives its slow part, for the
  // caller to run away from the UI thread.
  CommandOutcome call(std::string_view command, const nlohmann::json& args, LongValues long_values,
                      platform::Window* caller);

  // The same, answered on the calling thread: a slow part runs here.
  Result<Answer> answer(std::string_view command, const nlohmann::json& args,
                        LongValues long_values, platform::Window* caller);

  // A reader for the argument `argument` of `command` while its text is still arriving, for a
  // command that takes its value in pieces ("save_to_disk" its "dataBase64"); null for the
  // others. The reader is then that argument's value (see JsonStreamReader).
  std::shared_ptr<TextSink> argument_reader(std::string_view command, std::string_view argument);

  // The same, with the answer as one JSON document.
  Result<nlohmann::json> handle(std::string_view command, const nlohmann::json& args,
                                platform::Window* caller);

 private:
  using Body = CommandOutcome (HostBridge::*)(const Arguments& args, platform::Window* caller);
  struct Command {
    std::string_view name;  // matched exactly, case included
    Body body;
  };
  static const std::array<Command, 17> kCommands;

  CommandOutcome enter_kiosk(const Arguments& args, platform::Window* caller);
  CommandOutcome set_display_power(const Arguments& args, platform::Window* caller);
  CommandOutcome set_brightness(const Arguments& args, platform::Window* caller);
  CommandOutcome prevent_sleep(const Arguments& args, platform::Window* caller);
  CommandOutcome es_modern_standby_only(const Arguments& args, platform::Window* caller);
  CommandOutcome check_for_update(const Arguments& args, platform::Window* caller);
  CommandOutcome save_to_disk(const Arguments& args, platform::Window* caller);
  CommandOutcome load_from_disk(const Arguments& args, platform::Window* caller);
  CommandOutcome guardar_secreto(const Arguments& args, platform::Window* caller);
  CommandOutcome leer_secreto(const Arguments& args, platform::Window* caller);
  CommandOutcome remove_unused_media(const Arguments& args, platform::Window* caller);
  CommandOutcome write_log(const Arguments& args, platform::Window* caller);
  CommandOutcome partial_media(const Arguments& args, platform::Window* caller);
  CommandOutcome begin_partial_media(const Arguments& args, platform::Window* caller);
  CommandOutcome append_partial_media(const Arguments& args, platform::Window* caller);
  CommandOutcome complete_partial_media(const Arguments& args, platform::Window* caller);
  CommandOutcome discard_partial_media(const Arguments& args, platform::Window* caller);

  store::ContentStore& content_;
  store::PartialMedia& partials_;
  store::SecretStore& secrets_;
  platform::PowerManagement& power_;
  platform::DisplayControl& display_;
  platform::MonitorFinder& monitors_;
  log::Log& log_;
};

}  // namespace quorvia::bridge
