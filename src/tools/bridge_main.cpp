// quorvia-bridge: the host's commands without a window, for tests and benchmarks.
// Reads one JSON request per line on stdin, {"cmd": name, "args": {...}}, and answers each
// with one line, {"ok": value} or {"err": text}. Commands that act on a window fail here.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "bridge/answers.hpp"
#include "platform/host_platform.hpp"

int main() {
  using nlohmann::json;
  using quorvia::Error;
  using quorvia::Result;
  const std::string identifier = quorvia::app::kApplicationIdentifier;
  quorvia::platform::HostPlatform os = quorvia::platform::make_host_platform(identifier);
  quorvia::app::HostServices services(os, identifier);

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    Result<json> answer = Error{"malformed request: expected {\"cmd\": text, \"args\": object}"};
    if (request.is_object() && request.contains("cmd") && request["cmd"].is_string()) {
      static const json kNoArguments = json::object();
      auto args = request.find("args");
      answer = services.bridge().handle(request["cmd"].get<std::string>(),
                                        args == request.end() ? kNoArguments : *args, nullptr);
    }
    std::cout << quorvia::bridge::answer_text(answer) << '\n' << std::flush;
  }
  return 0;
}
