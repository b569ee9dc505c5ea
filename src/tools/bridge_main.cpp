// quorvia-bridge: the host's commands without a window, for tests and benchmarks.
// Reads one JSON request per line on stdin, {"cmd": name, "args": {...}}, and answers each
// with one line, {"ok": value} or {"err": text}. Commands that act on a window fail here.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "platform/host_platform.hpp"

int main() {
  using nlohmann::json;
  const std::string identifier = quorvia::app::kApplicationIdentifier;
  quorvia::platform::HostPlatform os = quorvia::platform::make_host_platform(identifier);
  quorvia::app::HostServices services(os, identifier);

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    json reply;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      reply = {{"err", "malformed request: expected {\"cmd\": text, \"args\": object}"}};
    } else {
      static const json kNoArguments = json::object();
      auto args = request.find("args");
      auto answer = services.bridge().handle(request["cmd"].get<std::string>(),
                                             args == request.end() ? kNoArguments : *args, nullptr);
      reply = answer ? json{{"ok", answer.value()}} : json{{"err", answer.error()}};
    }
    std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}
