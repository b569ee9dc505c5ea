#include "bridge/json_line_session.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"

namespace quorvia::bridge {

using nlohmann::json;

JsonLineSession::JsonLineSession(HostBridge& bridge, TextSink& out) : bridge_(bridge), out_(out) {
  begin_line();
}

void JsonLineSession::feed(std::string_view piece) { reader_->feed(piece); }

void JsonLineSession::end_line() {
  if (!reader_->blank()) answer(reader_->finish());
  begin_line();
}

void JsonLineSession::begin_line() {
  reader_ = std::make_unique<JsonStreamReader>(
      [this](const std::vector<std::string>& path,
             const std::map<std::string, std::string, std::less<>>& top_level_texts)
          -> std::shared_ptr<TextSink> {
        const auto cmd = top_level_texts.find("cmd");
        if (path.size() != 2 || path[0] != "args" || cmd == top_level_texts.end()) return nullptr;
        return bridge_.argument_reader(cmd->second, path[1]);
      });
}

void JsonLineSession::answer(const std::optional<JsonMessage>& request) {
  Result<Answer> answer = Error{"malformed request: expected {\"cmd\": text, \"args\": object}"};
  if (request && request->root().is_object()) {
    const json& root = request->root();
    auto cmd = root.find("cmd");
    if (cmd != root.end() && cmd->is_string()) {
      static const json kNoArguments = json::object();
      auto args = root.find("args");
      answer = bridge_.answer(cmd->get<std::string>(), args == root.end() ? kNoArguments : *args,
                              request->long_values(), nullptr);
    }
  }
  // A stored value that stops reading halfway leaves its line unfinished: no JSON reader takes
  // it for an answer.
  (void)AnswerWriter::write(answer, std::nullopt, out_);
  out_.write("\n");
}

}  // namespace quorvia::bridge
