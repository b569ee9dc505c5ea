#pragma once

#include <cstdio>
#include <string_view>

#include "common/text_sink.hpp"

namespace quorvia::log {

// The process's standard error stream, each piece written at once.
class StandardErrorSink final : public TextSink {
 public:
  void write(std::string_view piece) override {
    std::fwrite(piece.data(), 1, piece.size(), stderr);
    std::fflush(stderr);
  }
};

}  // namespace quorvia::log
