#pragma once

#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/text_sink.hpp"
#include "store/base64.hpp"

namespace quorvia::bridge {

// A Base64 argument decoded into memory as its text arrives, for a command that takes a piece of
// a few MiB: the text is never kept, nor parsed as part of the message.
class DecodedText final : public TextSink {
 public:
  void write(std::string_view piece) override;

  // The bytes, or the error base64::decode gives for the whole text. Once.
  Result<Bytes> take();

 private:
  base64::Decoder decoder_;
  Bytes bytes_;
};

}  // namespace quorvia::bridge
