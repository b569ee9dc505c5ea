// quorvia-bridge: the host's commands without a window, for tests and benchmarks.
// Reads one JSON request per line on stdin, {"cmd": name, "args": {...}}, and answers each
// with one line, {"ok": value} or {"err": text}. Commands that act on a window fail here.
//
// A line is read in pieces and never held whole: a value saved with "save_to_disk" goes into
// the store as its text arrives (see JsonStreamReader and HostBridge::argument_reader).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "app/program_log.hpp"
#include "bridge/answers.hpp"
#include "bridge/json_stream_reader.hpp"
#include "log/standard_error_sink.hpp"
#include "platform/host_platform.hpp"

namespace {

using nlohmann::json;
using quorvia::Error;
using quorvia::Result;
using quorvia::bridge::Answer;
using quorvia::bridge::JsonMessage;
using quorvia::bridge::JsonStreamReader;

// What the input has now: at least one character (waiting for it if need be) and at most
// `room`. The request may be all there is until its answer is read.
std::size_t read_some(char* into, std::size_t room) {
  std::streambuf& in = *std::cin.rdbuf();
  if (in.sgetc() == std::char_traits<char>::eof()) return 0;
  std::size_t taken = 0;
  // First what the stream holds, then what the pipe holds (the stream asks the system once its
  // own small buffer is empty), so that a long request is read in large reads.
  for (std::streamsize available = in.in_avail(); available > 0 && taken < room;
       available = in.in_avail()) {
    const std::streamsize asked = std::min(available, static_cast<std::streamsize>(room - taken));
    const std::streamsize got = in.sgetn(into + taken, asked);
    taken += static_cast<std::size_t>(got);
    if (got < asked) break;
  }
  return taken;
}

class StdoutSink final : public quorvia::TextSink {
 public:
  void write(std::string_view piece) override {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  }
};

class Session {
 public:
  explicit Session(quorvia::bridge::HostBridge& bridge) : bridge_(bridge) { begin_line(); }

  void feed(std::string_view piece) { reader_->feed(piece); }

  void end_line() {
    if (!reader_->blank()) answer(reader_->finish());
    begin_line();
  }

 private:
  void begin_line() {
    reader_ = std::make_unique<JsonStreamReader>(
        [this](const std::vector<std::string>& path,
               const std::map<std::string, std::string, std::less<>>& top_level_texts)
            -> std::shared_ptr<quorvia::TextSink> {
          const auto cmd = top_level_texts.find("cmd");
          if (path.size() != 2 || path[0] != "args" || cmd == top_level_texts.end()) {
            return nullptr;
          }
          return bridge_.argument_reader(cmd->second, path[1]);
        });
  }

  void answer(const std::optional<JsonMessage>& request) {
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
    // A stored value that stops reading halfway leaves its line unfinished: no JSON reader
    // takes it for an answer.
    (void)quorvia::bridge::AnswerWriter::write(answer, std::nullopt, out_);
    out_.write("\n");
    std::fflush(stdout);
  }

  quorvia::bridge::HostBridge& bridge_;
  std::unique_ptr<JsonStreamReader> reader_;
  StdoutSink out_;
};

}  // namespace

int main() {
  const std::string identifier = quorvia::app::kApplicationIdentifier;
  quorvia::platform::HostPlatform os = quorvia::platform::make_host_platform(identifier);
  // The same log as the player's: "write_log" lands where the player's lines do.
  quorvia::log::StandardErrorSink standard_error;
  const auto log = quorvia::app::open_program_log(os, identifier, standard_error);
  quorvia::app::HostServices services(os, identifier, *log);

  std::ios::sync_with_stdio(false);
  Session session(services.bridge());
  std::vector<char> buffer(1 << 20);
  while (const std::size_t n = read_some(buffer.data(), buffer.size())) {
    std::string_view input(buffer.data(), n);
    for (std::size_t line_feed; (line_feed = input.find('\n')) != std::string_view::npos;) {
      session.feed(input.substr(0, line_feed));
      session.end_line();
      input.remove_prefix(line_feed + 1);
    }
    session.feed(input);
  }
  session.end_line();  // a last line without a line feed
  return 0;
}
