#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvia::bridge {

// Host events on their way to the page. The page subscribes by event name; an event raised
// while nobody listens to it (typically before the page has loaded) is kept and delivered
// when the first listener subscribes, so no event is lost to start-up timing.
class EventHub {
 public:
  using Deliver = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  static constexpr std::size_t kMaxQueued = 64;

  explicit EventHub(Deliver deliver);

  std::uint32_t listen(const std::string& event);
  void unlisten(std::uint32_t id);
  void emit(const std::string& event, const nlohmann::json& payload);
  // A new document replaces the page: its subscriptions start afresh.
  void forget_listeners();

 private:
  bool has_listener(const std::string& event) const;

  Deliver deliver_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::string> listeners_;
  std::deque<std::pair<std::string, nlohmann::json>> queued_;
};

}  // namespace quorvia::bridge
