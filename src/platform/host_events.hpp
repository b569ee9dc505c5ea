#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvia::platform {

// Where host events for the page are raised (the page subscribes to them by name).
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // Delivers the event to every page listener; kept until a listener exists. Called on the
  // shell's thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace quorvia::platform
