/*
 * Decodes Base64 text piece by piece into one buffer, which take() validates and then moves out.
 */
#include "bridge/decoded_text.hpp"

#include <utility>

namespace quorvia::bridge {

void DecodedText::write(std::string_view piece) { decoder_.feed(piece, bytes_); }

Result<Bytes> DecodedText::take() {
  if (Result<void> valid = decoder_.finish(bytes_); !valid) return Error{valid.error()};
  return std::move(bytes_);
}

}  // namespace quorvia::bridge
