#pragma once

#include <cstdint>
#include <cstring>

namespace quorvia::bridge {

// True when one of the 8 bytes at `at` needs a look of its own inside a JSON string: a quote, a
// backslash, a control character or a byte of a multi-byte character. Long Base64 texts hold
// none, so they are scanned 8 bytes at a time.
inline bool needs_a_look(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  std::uint64_t x;
  std::memcpy(&x, at, sizeof x);
  return ((x & kHighBits) | has_zero_byte(x ^ (kOnes * '"')) | has_zero_byte(x ^ (kOnes * '\\')) |
          ((x - kOnes * 0x20) & ~x & kHighBits)) != 0;
}

}  // namespace quorvia::bridge
