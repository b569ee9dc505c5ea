#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"
#include "bridge/event_hub.hpp"
#include "bridge/json_message.hpp"
#include "common/result.hpp"
#include "platform/host_events.hpp"
#include "platform/page_channel.hpp"
#include "platform/shell.hpp"

namespace quorvia::bridge {

// The page-to-host protocol, the same under every web-view shell. The injected script
// (ipc_bridge.js) sends each call as one JSON text, {"token", "id", "kind", ...} with kind
// "invoke" (name, args), "listen" (event) or "unlisten" (id). This side checks the sender token
// and the page's permissions, hands invokes to the command handler and answers
// {"id", "ok": value} or {"id", "err": text}; host events reach the page as
// {"event": name, "payload": value}, kept until the page listens. Long texts of a message (a
// Base64 value) are read where they stand, never copied into a document, and a Base64 answer is
// encoded straight into the answer's text.
class PageProtocol final : public platform::PageEndpoint, public platform::HostEvents {
 public:
  // `args` may hold stand-ins for the long texts (see JsonMessage).
  using CommandHandler =
      std::function<Result<Answer>(std::string_view name, const nlohmann::json& args,
                                   LongTexts long_texts, platform::Window* caller)>;

  // `token` proves that a message comes from the injected script: one per process, from
  // new_sender_token().
  PageProtocol(platform::PermissionSet permissions, CommandHandler commands, std::string token);
  PageProtocol(const PageProtocol&) = delete;
  PageProtocol& operator=(const PageProtocol&) = delete;

  void attach(platform::PageTransport& transport) override;
  void detach() override;
  void message_arrived(std::string_view text, platform::Window* caller,
                       const Reply& reply) override;
  void document_replaced() override;
  void emit(const std::string& event, const nlohmann::json& payload) override;

 private:
  Result<Answer> answer(const JsonMessage& message, platform::Window* caller);

  platform::PermissionSet permissions_;
  CommandHandler commands_;
  std::string token_;
  EventHub events_;
  platform::PageTransport* transport_ = nullptr;
};

// A fresh sender token: 128 random bits as hex.
std::string new_sender_token();

// The script a shell runs before the page's own: the shared script bound to `token` and to the
// shell's `connect` function (see PageTransport::connect_script).
std::string page_script(std::string_view token, std::string_view connect);

}  // namespace quorvia::bridge
