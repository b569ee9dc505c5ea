#include "bridge/host_bridge.hpp"

#include <optional>
#include <string>

#include "bridge/arguments.hpp"
#include "brightness/brightness.hpp"
#include "display/display_power.hpp"
#include "kiosk/enter_kiosk.hpp"
#include "power/sleep_prevention.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

Result<platform::Window*> calling_window(platform::Window* caller) {
  if (caller == nullptr) return Error{"no window hosts the calling page"};
  return caller;
}

Result<json> to_json(Result<void> done) {
  if (!done) return Error{done.error()};
  return json(nullptr);
}

Result<json> to_json(Result<std::optional<std::string>> text) {
  if (!text) return Error{text.error()};
  return text.value() ? json(*text.value()) : json(nullptr);
}

}  // namespace

HostBridge::HostBridge(store::ContentStore& content, store::SecretStore& secrets,
                       platform::PowerManagement& power, platform::DisplayControl& display,
                       platform::MonitorFinder& monitors)
    : content_(content), secrets_(secrets), power_(power), display_(display), monitors_(monitors) {}

Result<json> HostBridge::handle(std::string_view command, const json& args,
                                platform::Window* caller) {
  Arguments page(command, args);

  if (command == "enter_kiosk") {
    auto window = calling_window(caller);
    if (!window) return Error{window.error()};
    return to_json(kiosk::enter_kiosk(*window.value()));
  }
  if (command == "set_display_power") {
    auto on = page.boolean("on");
    if (!on) return Error{on.error()};
    display::set_display_power(display_, on.value());
    return json(nullptr);
  }
  if (command == "set_brightness") {
    auto window = calling_window(caller);
    if (!window) return Error{window.error()};
    auto nivel = page.unsigned32("nivel");
    if (!nivel) return Error{nivel.error()};
    return json(brightness::set_brightness(monitors_, *window.value(), nivel.value()));
  }
  if (command == "prevent_sleep") {
    auto on = page.boolean("on");
    if (!on) return Error{on.error()};
    power::prevent_sleep(power_, on.value());
    return json(nullptr);
  }
  if (command == "es_modern_standby_only") return json(power_.only_idle_standby());
  if (command == "check_for_update") return json(nullptr);
  if (command == "save_to_disk" || command == "guardar_secreto") {
    auto key = page.text("key");
    if (!key) return Error{key.error()};
    auto data = page.text("dataBase64");
    if (!data) return Error{data.error()};
    return to_json(command == "save_to_disk" ? content_.save_to_disk(key.value(), data.value())
                                             : secrets_.guardar_secreto(key.value(), data.value()));
  }
  if (command == "load_from_disk" || command == "leer_secreto") {
    auto key = page.text("key");
    if (!key) return Error{key.error()};
    return to_json(command == "load_from_disk" ? content_.load_from_disk(key.value())
                                               : secrets_.leer_secreto(key.value()));
  }
  return Error{"Command " + std::string(command) + " not found"};
}

}  // namespace quorvia::bridge
