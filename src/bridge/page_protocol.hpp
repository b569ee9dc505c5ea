#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"
#include "bridge/command_outcome.hpp"
#include "bridge/event_hub.hpp"
#include "bridge/json_message.hpp"
#include "bridge/json_stream_reader.hpp"
#include "bridge/slow_part_worker.hpp"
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
// {"event": name, "payload": value}, kept until the page listens.
//
// Large values never cross whole (the script's comment has the texts): a call with a long text
// argument comes in parts, one at a time, read as they come, and the argument goes to the
// command's reader (a Base64 value straight into the store) once the token has been seen; a long
// Base64 answer is announced and then handed over piece by piece, encoded from the file as it is
// asked for. A call that comes whole has its long texts read where they stand (see JsonMessage).
//
// A command whose answer takes its time (see SlowPart) is answered later: its slow part runs on
// a worker, and the answer reaches the page from the shell's UI thread (the transport's) once it
// is there; the UI thread goes on meanwhile. An answer for a document that has since been
// replaced is dropped.
class PageProtocol final : public platform::PageEndpoint, public platform::HostEvents {
 public:
  // `args` may hold stand-ins for the long texts (see JsonMessage).
  using CommandHandler =
      std::function<CommandOutcome(std::string_view name, const nlohmann::json& args,
                                   LongValues long_values, platform::Window* caller)>;
  // The reader of a command's argument that arrives in parts, or null (see
  // HostBridge::argument_reader).
  using ArgumentReaders =
      std::function<std::shared_ptr<TextSink>(std::string_view name, std::string_view argument)>;

  // Characters per piece of a long answer, and the length from which an answer is long.
  static constexpr std::size_t kAnswerPieceChars = 1024 * 1024;
  static constexpr std::size_t kLongAnswerChars = 1024 * 1024;

  // `token` proves that a message comes from the injected script: one per process, from
  // new_sender_token().
  PageProtocol(platform::PermissionSet permissions, CommandHandler commands, std::string token,
               ArgumentReaders readers = {});
  PageProtocol(const PageProtocol&) = delete;
  PageProtocol& operator=(const PageProtocol&) = delete;

  void attach(platform::PageTransport& transport) override;
  void detach() override;
  void message_arrived(std::string_view text, platform::Window* caller,
                       const Reply& reply) override;
  void document_replaced() override;
  void emit(const std::string& event, const nlohmann::json& payload) override;

 private:
  CommandOutcome answer(const JsonMessage& message, platform::Window* caller);
  void answer_message(const std::optional<JsonMessage>& message, platform::Window* caller,
                      const Reply& reply);
  void send_answer(Result<Answer> answered, const std::optional<nlohmann::json>& id,
                   const Reply& reply);
  void part_arrived(std::string_view text, platform::Window* caller, const Reply& reply);
  void call_part_arrived(char kind, std::string_view text, platform::Window* caller,
                         const Reply& reply);
  void long_answer_asked(std::string_view id, const Reply& reply);
  void send(Result<std::string> text, const Reply& reply);
  std::unique_ptr<JsonStreamReader> new_part_reader();

  platform::PermissionSet permissions_;
  CommandHandler commands_;
  std::string token_;
  ArgumentReaders readers_;
  EventHub events_;
  platform::PageTransport* transport_ = nullptr;
  std::unique_ptr<JsonStreamReader> parts_;           // the call arriving in parts
  std::map<std::uint64_t, LongAnswer> long_answers_;  // by the id of their call
  std::unique_ptr<SlowPartWorker> slow_parts_;        // while attached to a shell's UI thread
  std::uint64_t document_ = 0;                        // counts the documents replaced
};

// A fresh sender token: 128 random bits as hex.
std::string new_sender_token();

// The script a shell runs before the page's own: the shared script bound to `token` and to the
// shell's `connect` function (see PageTransport::connect_script).
std::string page_script(std::string_view token, std::string_view connect);

}  // namespace quorvia::bridge
