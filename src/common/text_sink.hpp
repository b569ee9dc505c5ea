#pragma once

#include <string_view>

namespace quorvia {

// Where a text goes, piece by piece.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view piece) = 0;
};

}  // namespace quorvia
