#pragma once

#include <memory>
#include <string_view>

#include "bridge/host_bridge.hpp"
#include "bridge/json_stream_reader.hpp"
#include "common/text_sink.hpp"

namespace quorvia::bridge {

// The window-less bridge's protocol: one JSON request per line, {"cmd": name, "args": {...}},
// each answered with one line, {"ok": value} or {"err": text}; a blank line gets no answer.
// A line is read in pieces and never held whole: a value saved with "save_to_disk" goes into
// the store as its text arrives (see JsonStreamReader and HostBridge::argument_reader).
class JsonLineSession {
 public:
  JsonLineSession(HostBridge& bridge, TextSink& out);

  // Characters of the line being read, without its line feed.
  void feed(std::string_view piece);
  // The line is whole: its answer goes out, and the next line begins.
  void end_line();

 private:
  void begin_line();
  void answer(const std::optional<JsonMessage>& request);

  HostBridge& bridge_;
  TextSink& out_;
  std::unique_ptr<JsonStreamReader> reader_;
};

}  // namespace quorvia::bridge
