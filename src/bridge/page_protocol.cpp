#include "bridge/page_protocol.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include "bridge/answers.hpp"
#include "bridge/ipc_bridge_script.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

std::string text_member(const JsonMessage& message, const char* key) {
  auto found = message.root().find(key);
  if (found == message.root().end()) return std::string();
  return std::string(text_of(*found, message.long_texts()).value_or(std::string_view()));
}

// The request's id, echoed in the answer so that the page can match them.
std::optional<json> request_id(const json& message) {
  auto found = message.find("id");
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return *found;
}

std::string event_text(const std::string& event, const json& payload) {
  return "{\"event\":" + json_text(event) + ",\"payload\":" + json_text(payload) + "}";
}

}  // namespace

PageProtocol::PageProtocol(platform::PermissionSet permissions, CommandHandler commands,
                           std::string token)
    : permissions_(std::move(permissions)),
      commands_(std::move(commands)),
      token_(std::move(token)),
      events_([this](const std::string& event, const json& payload) {
        if (transport_ != nullptr) transport_->deliver_to_page(event_text(event, payload));
      }) {}

void PageProtocol::attach(platform::PageTransport& transport) {
  transport_ = &transport;
  transport.run_at_document_start(page_script(token_, transport.connect_script()));
}

void PageProtocol::detach() { transport_ = nullptr; }

void PageProtocol::message_arrived(std::string_view text, platform::Window* caller,
                                   const Reply& reply) {
  const std::optional<JsonMessage> message = JsonMessage::parse(text);
  std::optional<json> id;
  Result<Answer> answered = Error{"malformed bridge message"};
  if (message && message->root().is_object()) {
    id = request_id(message->root());
    answered = answer(*message, caller);
  }
  if (reply) {
    reply(answered ? Result<std::string>(answer_text(answered, id))
                   : Result<std::string>(Error{answered.error()}));
  } else if (transport_ != nullptr) {
    transport_->deliver_to_page(answer_text(answered, id));
  }
}

Result<Answer> PageProtocol::answer(const JsonMessage& message, platform::Window* caller) {
  if (text_member(message, "token") != token_) {
    return Error{"the command bridge serves only the player's page"};
  }
  const std::string kind = text_member(message, "kind");

  if (kind == "invoke") {
    static const json kNoArguments = json::object();
    auto args = message.root().find("args");
    return commands_(text_member(message, "name"),
                     args == message.root().end() ? kNoArguments : *args, message.long_texts(),
                     caller);
  }
  if (kind == "listen" && permissions_.allows("event:listen")) {
    std::string event = text_member(message, "event");
    if (event.empty()) return Error{"an event name is required"};
    return Answer(events_.listen(event));
  }
  if (kind == "unlisten" && permissions_.allows("event:unlisten")) {
    auto subscription = message.root().find("subscription");
    if (subscription == message.root().end() || !subscription->is_number_unsigned() ||
        subscription->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return Error{"a subscription id is required"};
    }
    events_.unlisten(subscription->get<std::uint32_t>());
    return Answer(nullptr);
  }
  return Error{"the page may not use \"" + kind + "\""};
}

void PageProtocol::document_replaced() { events_.forget_listeners(); }

void PageProtocol::emit(const std::string& event, const json& payload) {
  events_.emit(event, payload);
}

std::string new_sender_token() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char chunk[9];
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(entropy()));
    token += chunk;
  }
  return token;
}

std::string page_script(std::string_view token, std::string_view connect) {
  return "(" + std::string(kIpcBridgeScript) + ")(" + json_text(std::string(token)) + ", " +
         std::string(connect) + ");";
}

}  // namespace quorvia::bridge
