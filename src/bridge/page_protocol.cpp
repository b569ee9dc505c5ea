/*
 * Turns the texts a page sends into command calls and subscriptions, and carries the results back.
 * message_arrived sorts each text into a whole message, a part of a call or a request for a piece
 * of a long answer. Whole messages and finished part sequences meet in answer_message, which gets
 * an outcome from answer and passes it to send_answer, at once or after a slow part has run. The
 * call in parts, the long answers and the document number are the state kept between messages, and
 * document_replaced resets or advances them.
 */
#include "bridge/page_protocol.hpp"

#include <charconv>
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

// A member that is absent and one that holds no text both read as "". So "token":7 fails the token
// check like a wrong token, with no case of its own.
std::string text_member(const JsonMessage& message, const char* key) {
  auto found = message.root().find(key);
  if (found == message.root().end()) return std::string();
  return std::string(text_of(*found, message.long_values()).value_or(std::string_view()));
}

// The request's id, echoed in the answer so that the page can match them.
std::optional<json> request_id(const json& message) {
  // send_answer reads the id as a 64-bit unsigned number, so -1 or "x" counts as no id and is not
  // echoed.
  auto found = message.find("id");
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return *found;
}

// What starts a text that is a part of a call or of an answer (see ipc_bridge.js).
constexpr std::string_view kPart = "\x1e";

std::string answer_text_of_error(const std::string& error) {
  Result<Answer> failed = Error{error};
  return answer_text(failed);
}

std::string event_text(const std::string& event, const json& payload) {
  return "{\"event\":" + json_text(event) + ",\"payload\":" + json_text(payload) + "}";
}

}  // namespace

PageProtocol::PageProtocol(platform::PermissionSet permissions, CommandHandler commands,
                           std::string token, ArgumentReaders readers)
    : permissions_(std::move(permissions)),
      commands_(std::move(commands)),
      token_(std::move(token)),
      readers_(std::move(readers)),
      events_([this](const std::string& event, const json& payload) {
        // An event that reaches this callback while no transport is attached is dropped.
        if (transport_ != nullptr) transport_->deliver_to_page(event_text(event, payload));
      }) {}

void PageProtocol::attach(platform::PageTransport& transport) {
  transport_ = &transport;
  std::shared_ptr<platform::UiThread> ui_thread = transport.ui_thread();
  // Without a UI thread there is no worker, and answer_message then answers slow commands before
  // it returns.
  slow_parts_ = ui_thread ? std::make_unique<SlowPartWorker>(std::move(ui_thread)) : nullptr;
  transport.run_at_document_start(page_script(token_, transport.connect_script()));
}

void PageProtocol::detach() {
  // The transport is borrowed through a raw pointer, so the shell must detach before it destroys
  // it.
  slow_parts_.reset();
  transport_ = nullptr;
}

void PageProtocol::message_arrived(std::string_view text, platform::Window* caller,
                                   const Reply& reply) {
  if (text.starts_with(kPart)) {
    part_arrived(text.substr(kPart.size()), caller, reply);
    return;
  }
  // Between the first and the last part of a call, a part may come bare: saving the page a copy
  // of each 1 MiB slice to put the marker in front of it.
  if (parts_ && !text.starts_with('{')) {
    call_part_arrived('+', text, caller, reply);
    return;
  }
  answer_message(JsonMessage::parse(text), caller, reply);
}

void PageProtocol::part_arrived(std::string_view text, platform::Window* caller,
                                const Reply& reply) {
  // A marker with nothing after it gets kind '\0' and ends as malformed; front() and
  // remove_prefix(1) need at least one character.
  const char kind = text.empty() ? '\0' : text.front();
  text.remove_prefix(text.empty() ? 0 : 1);
  if (kind == '?') {
    long_answer_asked(text, reply);
    return;
  }
  if (kind != '+' && kind != '.') {
    send(Error{"malformed bridge message"}, reply);
    return;
  }
  call_part_arrived(kind, text, caller, reply);
}

void PageProtocol::call_part_arrived(char kind, std::string_view text, platform::Window* caller,
                                     const Reply& reply) {
  if (!parts_) parts_ = new_part_reader();
  parts_->feed(text);
  if (kind == '+') {
    // The page sends the next part only now, so that the parts never queue up whole.
    send(std::string(kPart) + "!", reply);
    return;
  }
  // Moving the reader out clears parts_ before the command runs, so the next text starts afresh
  // instead of being fed to a finished call.
  const std::unique_ptr<JsonStreamReader> whole = std::move(parts_);
  answer_message(whole->finish(), caller, reply);
}

// A call's long argument goes to its command's reader only once the call is known to come from
// the page's script: the token leads the message.
std::unique_ptr<JsonStreamReader> PageProtocol::new_part_reader() {
  return std::make_unique<JsonStreamReader>(
      [this](const std::vector<std::string>& path,
             const std::map<std::string, std::string, std::less<>>& texts)
          -> std::shared_ptr<TextSink> {
        const auto token = texts.find("token");
        const auto kind = texts.find("kind");
        const auto name = texts.find("name");
        // The path {"args", "dataBase64"} asks for the reader of "dataBase64"; deeper values get
        // none. Token, kind and name must already be in texts when the long value starts.
        if (!readers_ || path.size() != 2 || path[0] != "args" || token == texts.end() ||
            token->second != token_ || kind == texts.end() || kind->second != "invoke" ||
            name == texts.end()) {
          return nullptr;
        }
        return readers_(name->second, path[1]);
      });
}

void PageProtocol::answer_message(const std::optional<JsonMessage>& message,
                                  platform::Window* caller, const Reply& reply) {
  std::optional<json> id;
  CommandOutcome outcome = Error{"malformed bridge message"};
  if (message && message->root().is_object()) {
    id = request_id(message->root());
    outcome = answer(*message, caller);
  }
  if (outcome.is_slow() && slow_parts_) {
    // The callback runs after this call has returned, so it holds copies of id, reply and the
    // document number.
    slow_parts_->start(std::move(outcome).take_slow(),
                       [this, id, reply, document = document_](Result<Answer> answered) {
                         // A reply of its own settles the message that asked; texts for the
                         // page go to whatever document it shows now.
                         if (!reply && document != document_) return;
                         send_answer(std::move(answered), id, reply);
                       });
    return;
  }
  send_answer(std::move(outcome).take_answer(), id, reply);
}

void PageProtocol::send_answer(Result<Answer> answered, const std::optional<json>& id,
                               const Reply& reply) {
  if (id) {
    if (std::optional<LongAnswer> long_answer = LongAnswer::of(answered, kLongAnswerChars)) {
      const std::size_t length = long_answer->length();
      // Stored before it is announced, so that a page that asks for a piece at once finds it. A
      // reused id replaces the earlier answer.
      long_answers_.insert_or_assign(id->get<std::uint64_t>(), std::move(*long_answer));
      send(std::string(kPart) +
               json_text(json{{"id", *id}, {"long", length}, {"piece", kAnswerPieceChars}}),
           reply);
      return;
    }
  }
  // A direct reply carries the bare error; without one, the same failure goes out as
  // {"id":2,"err":"it failed"}.
  if (!answered && reply) {
    reply(Error{answered.error()});
    return;
  }
  send(answer_text(answered, id), reply);
}

void PageProtocol::long_answer_asked(std::string_view id_text, const Reply& reply) {
  std::uint64_t id = 0;
  // The whole text must be the number: "", "9x" and a value beyond 64 bits are treated like an
  // unknown id.
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  const auto found = error == std::errc() && end == id_text.data() + id_text.size()
                         ? long_answers_.find(id)
                         : long_answers_.end();
  if (found == long_answers_.end()) {
    send(Error{"malformed bridge message"}, reply);
    return;
  }
  // The piece goes straight after its head, which names it last or not once that is known.
  const std::string head = std::string(kPart) + "+" + std::to_string(id) + ":";
  std::string text = head;
  text.reserve(head.size() + kAnswerPieceChars);
  Result<bool> last = found->second.append_next(kAnswerPieceChars, text);
  // Both the last piece and a failed read end the answer, so asking for the same id again is
  // malformed.
  if (!last || last.value()) long_answers_.erase(found);
  if (!last) {
    // A file that stops reading halfway fails the call, as a whole answer would.
    if (reply) {
      reply(Error{last.error()});
    } else {
      Result<Answer> failed = Error{last.error()};
      send(answer_text(failed, json(id)), reply);
    }
    return;
  }
  // The sign sits right after the marker: "\x1e+9:" becomes "\x1e.9:".
  if (last.value()) text[kPart.size()] = '.';
  send(std::move(text), reply);
}

void PageProtocol::send(Result<std::string> text, const Reply& reply) {
  if (reply) {
    reply(std::move(text));
  } else if (transport_ != nullptr) {
    transport_->deliver_to_page(text ? text.value() : answer_text_of_error(text.error()));
  }
}

CommandOutcome PageProtocol::answer(const JsonMessage& message, platform::Window* caller) {
  // This comes before any other check, so a wrong token gets this error whatever else the message
  // holds.
  if (text_member(message, "token") != token_) {
    return Error{"the command bridge serves only the player's page"};
  }
  const std::string kind = text_member(message, "kind");

  if (kind == "invoke") {
    static const json kNoArguments = json::object();
    auto args = message.root().find("args");
    return commands_(text_member(message, "name"),
                     args == message.root().end() ? kNoArguments : *args, message.long_values(),
                     caller);
  }
  // A listen or unlisten without its permission falls through to the last return, like an unknown
  // kind.
  if (kind == "listen" && permissions_.allows("event:listen")) {
    std::string event = text_member(message, "event");
    if (event.empty()) return Error{"an event name is required"};
    return Answer(events_.listen(event));
  }
  if (kind == "unlisten" && permissions_.allows("event:unlisten")) {
    auto subscription = message.root().find("subscription");
    // The range is checked before narrowing: 4294967297 would become 1 and end another
    // subscription.
    if (subscription == message.root().end() || !subscription->is_number_unsigned() ||
        subscription->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return Error{"a subscription id is required"};
    }
    events_.unlisten(subscription->get<std::uint32_t>());
    return Answer(nullptr);
  }
  return Error{"the page may not use \"" + kind + "\""};
}

void PageProtocol::document_replaced() {
  ++document_;
  events_.forget_listeners();
  // A half-arrived call would otherwise take the new document's bare texts as its parts.
  parts_.reset();
  long_answers_.clear();
}

void PageProtocol::emit(const std::string& event, const json& payload) {
  events_.emit(event, payload);
}

std::string new_sender_token() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    // Eight hex digits and the terminating zero; the padding keeps the token at 4 * 8 = 32
    // characters.
    char chunk[9];
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(entropy()));
    token += chunk;
  }
  return token;
}

std::string page_script(std::string_view token, std::string_view connect) {
  // The token goes in as a quoted JSON string, but connect goes in as script code.
  return "(" + std::string(kIpcBridgeScript) + ")(" + json_text(std::string(token)) + ", " +
         std::string(connect) + ");";
}

}  // namespace quorvia::bridge
