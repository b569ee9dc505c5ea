// quorvia-bridge: the host's commands without a window, for tests and benchmarks.
// Reads one JSON request per line on stdin, {"cmd": name, "args": {...}}, and answers each
// with one line, {"ok": value} or {"err": text}. Commands that act on a window fail here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "bridge/answers.hpp"
#include "bridge/json_message.hpp"
#include "platform/host_platform.hpp"

namespace {

// Lines of stdin, each read into one buffer that grows with realloc: a large line (a stored
// value's Base64) is neither copied on growth where the C library can move the pages nor read
// twice.
class LineReader {
 public:
  // The next line without its line feed, valid until the next call; nullopt at the end.
  std::optional<std::string_view> next() {
    if (consumed_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + consumed_, filled_ - consumed_);
      filled_ -= consumed_;
      consumed_ = 0;
      shrink();
    }
    std::size_t searched = 0;
    for (;;) {
      if (const void* end = std::memchr(buffer_.get() + searched, '\n', filled_ - searched)) {
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const char*>(end) - buffer_.get());
        consumed_ = length + 1;
        return std::string_view(buffer_.get(), length);
      }
      searched = filled_;
      if (filled_ == capacity_ && !grow()) return std::nullopt;
      const std::size_t n = read_some(buffer_.get() + filled_, capacity_ - filled_);
      if (n == 0) {
        if (filled_ == 0) return std::nullopt;
        consumed_ = filled_;  // a last line without a line feed
        return std::string_view(buffer_.get(), filled_);
      }
      filled_ += n;
    }
  }

 private:
  static constexpr std::size_t kStartBytes = 1 << 20;

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  // What the input has now (at least one character, waiting for it if need be): the request
  // may be all there is until its answer is read.
  static std::size_t read_some(char* into, std::size_t room) {
    std::streambuf& in = *std::cin.rdbuf();
    if (in.sgetc() == std::char_traits<char>::eof()) return 0;
    const std::streamsize available = std::max<std::streamsize>(in.in_avail(), 1);
    return static_cast<std::size_t>(
        in.sgetn(into, std::min(available, static_cast<std::streamsize>(room))));
  }

  // A large line's memory goes back once it has been answered.
  void shrink() {
    if (capacity_ <= kStartBytes || filled_ > kStartBytes) return;
    if (char* smaller = static_cast<char*>(std::realloc(buffer_.get(), kStartBytes))) {
      (void)buffer_.release();
      buffer_.reset(smaller);
      capacity_ = kStartBytes;
    }
  }

  bool grow() {
    const std::size_t capacity = capacity_ == 0 ? kStartBytes : capacity_ * 2;
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), capacity));
    if (grown == nullptr) return false;
    (void)buffer_.release();
    buffer_.reset(grown);
    capacity_ = capacity;
    return true;
  }

  std::unique_ptr<char, Free> buffer_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
  std::size_t consumed_ = 0;
};

class StdoutSink final : public quorvia::bridge::TextSink {
 public:
  void write(std::string_view piece) override {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  }
};

}  // namespace

int main() {
  using nlohmann::json;
  using quorvia::Error;
  using quorvia::Result;
  using quorvia::bridge::Answer;
  const std::string identifier = quorvia::app::kApplicationIdentifier;
  quorvia::platform::HostPlatform os = quorvia::platform::make_host_platform(identifier);
  quorvia::app::HostServices services(os, identifier);

  std::ios::sync_with_stdio(false);
  LineReader lines;
  StdoutSink out;
  while (const std::optional<std::string_view> line = lines.next()) {
    if (line->find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::optional<quorvia::bridge::JsonMessage> request =
        quorvia::bridge::JsonMessage::parse(*line);
    Result<Answer> answer = Error{"malformed request: expected {\"cmd\": text, \"args\": object}"};
    if (request && request->root().is_object()) {
      const json& root = request->root();
      auto cmd = root.find("cmd");
      if (cmd != root.end() && cmd->is_string()) {
        static const json kNoArguments = json::object();
        auto args = root.find("args");
        answer = services.bridge().answer(cmd->get<std::string>(),
                                          args == root.end() ? kNoArguments : *args,
                                          request->long_texts(), nullptr);
      }
    }
    quorvia::bridge::AnswerWriter::write(answer, std::nullopt, out);
    out.write("\n");
    std::fflush(stdout);
  }
  return 0;
}
