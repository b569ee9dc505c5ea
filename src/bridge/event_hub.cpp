/*
 * Routes events by name to one callback while somebody listens, and otherwise queues them.
 * listen() takes its event's entries out of the queue, so a later listener to the same name does
 * not get them again. emit() calls the callback once, however many listen.
 */
#include "bridge/event_hub.hpp"

#include <algorithm>
#include <utility>

namespace quorvia::bridge {

EventHub::EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

std::uint32_t EventHub::listen(const std::string& event) {
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, event);
  // Hand over what waited for this event, oldest first.
  std::deque<std::pair<std::string, nlohmann::json>> waiting;
  // Taken out before any delivery, so a callback that emits or listens does not disturb this pass
  // over the queue.
  std::erase_if(queued_, [&](auto& entry) {
    if (entry.first != event) return false;
    waiting.push_back(std::move(entry));
    return true;
  });
  for (const auto& [name, payload] : waiting) deliver_(name, payload);
  return id;
}

void EventHub::unlisten(std::uint32_t id) { listeners_.erase(id); }

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  if (has_listener(event)) {
    deliver_(event, payload);
    return;
  }
  // The bound is shared by all names: the oldest event goes, whichever it is.
  if (queued_.size() == kMaxQueued) queued_.pop_front();
  queued_.emplace_back(event, payload);
}

void EventHub::forget_listeners() { listeners_.clear(); }

bool EventHub::has_listener(const std::string& event) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const auto& entry) { return entry.second == event; });
}

}  // namespace quorvia::bridge
