#pragma once

#include <windows.h>

#include <eventtoken.h>
#include <wrl/client.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace standin {

// The handlers of one event, each under the token add_ gave for it.
template <typename Handler>
class EventList {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (token == nullptr) return E_POINTER;
    if (handler == nullptr) return E_INVALIDARG;
    token->value = ++last_token_;
    handlers_.emplace_back(token->value, Microsoft::WRL::ComPtr<Handler>(handler));
    return S_OK;
  }

  HRESULT remove(EventRegistrationToken token) {
    for (auto entry = handlers_.begin(); entry != handlers_.end(); ++entry) {
      if (entry->first == token.value) {
        handlers_.erase(entry);
        break;
      }
    }
    return S_OK;  // an unknown token is no error, as in WebView2
  }

  // Runs every handler registered when the event is raised, in the order they were added.
  template <typename... Args>
  void raise(Args... args) const {
    const auto handlers = handlers_;  // a handler may add or remove handlers
    for (const auto& entry : handlers) {
      if (is_registered(entry.first)) entry.second->Invoke(args...);
    }
  }

  bool empty() const { return handlers_.empty(); }
  void clear() { handlers_.clear(); }

 private:
  bool is_registered(std::int64_t token) const {
    for (const auto& entry : handlers_) {
      if (entry.first == token) return true;
    }
    return false;
  }

  std::int64_t last_token_ = 0;
  std::vector<std::pair<std::int64_t, Microsoft::WRL::ComPtr<Handler>>> handlers_;
};

}  // namespace standin
