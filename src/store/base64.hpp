#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

// Byte values cross the command bridge as Base64 text: RFC 4648 standard alphabet with "="
// padding. The decoder is strict (canonical padding, zero unused bits) and its error texts are
// the ones the page receives.
namespace quorvia::base64 {

// The length of the Base64 text of `byte_count` bytes.
constexpr std::size_t encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

std::string encode(ByteView bytes);

// Appends the Base64 text of `bytes` to `out`. Pieces whose sizes are multiples of 3 (all but
// the last) give the same text as one call with all the bytes.
void encode_append(ByteView bytes, std::string& out);

// Decodes a text given in pieces, split anywhere. The bytes come out as the text goes in; the
// last quad waits for finish(), which alone says whether the whole text was valid: whoever
// keeps the bytes must drop them when it fails.
class Decoder {
 public:
  // Appends the bytes of the complete quads that are certainly not the last one. Once the text
  // is known to be invalid, nothing more is appended.
  void feed(std::string_view piece, Bytes& out);

  // The bytes of the last quad, or the error of the whole text: see decode().
  Result<void> finish(Bytes& out);

  // True once the text can no longer be valid, whatever follows.
  bool failed() const { return body_error_.has_value(); }

 private:
  void decode_quads(const char* quads, std::size_t count, std::size_t offset, Bytes& out);

  std::size_t length_ = 0;  // bytes fed so far
  char held_[4] = {};       // the trailing quad, complete or not, not decoded yet
  std::size_t held_size_ = 0;
  std::optional<Error> body_error_;  // the first invalid byte before the last quad
};

// Failures, checked in this order: a trailing invalid byte when the length leaves one symbol
// over, then the first invalid byte from the start, then the length, the padding and the unused
// bits of the last symbol.
Result<Bytes> decode(std::string_view text);

}  // namespace quorvia::base64
