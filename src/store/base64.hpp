#pragma once

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

// Byte values cross the command bridge as Base64 text: RFC 4648 standard alphabet with "="
// padding. The decoder is strict (canonical padding, zero unused bits) and its error texts are
// the ones the page receives.
namespace quorvia::base64 {

std::string encode(ByteView bytes);

// Failures, checked in this order: a trailing invalid byte when the length leaves one symbol
// over, then the first invalid byte from the start, then the length, the padding and the unused
// bits of the last symbol.
Result<Bytes> decode(std::string_view text);

}  // namespace quorvia::base64
