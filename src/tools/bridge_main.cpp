// quorvia-bridge: the host's commands without a window, for tests and benchmarks.
// Reads one JSON request per line on stdin and answers each with one line on stdout (see
// JsonLineSession). Commands that act on a window fail here.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "app/host_services.hpp"
#include "app/program_log.hpp"
#include "bridge/json_line_session.hpp"
#include "log/standard_error_sink.hpp"
#include "platform/host_platform.hpp"

namespace {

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

}  // namespace

int main() {
  const std::string identifier = quorvia::app::kApplicationIdentifier;
  quorvia::platform::HostPlatform os = quorvia::platform::make_host_platform(identifier);
  // The same log as the player's: "write_log" lands where the player's lines do.
  quorvia::log::StandardErrorSink standard_error;
  const auto log = quorvia::app::open_program_log(os, identifier, standard_error);
  quorvia::app::HostServices services(os, identifier, *log);

  std::ios::sync_with_stdio(false);
  StdoutSink out;
  quorvia::bridge::JsonLineSession session(services.bridge(), out);
  std::vector<char> buffer(1 << 20);
  while (const std::size_t n = read_some(buffer.data(), buffer.size())) {
    std::string_view input(buffer.data(), n);
    for (std::size_t line_feed; (line_feed = input.find('\n')) != std::string_view::npos;) {
      session.feed(input.substr(0, line_feed));
      session.end_line();
      std::fflush(stdout);
      input.remove_prefix(line_feed + 1);
    }
    session.feed(input);
  }
  session.end_line();  // a last line without a line feed
  std::fflush(stdout);
  return 0;
}
