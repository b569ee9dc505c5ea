#include "store/base64.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvia::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

std::uint8_t morsel_of(std::uint8_t byte) { return kDecodeTable[byte]; }

Error invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return Error{"Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
               "."};
}

Error invalid_length(std::size_t length) {
  return Error{"Invalid input length: " + std::to_string(length)};
}

Error invalid_last_symbol(std::size_t offset, std::uint8_t byte) {
  return Error{"Invalid last symbol " + std::to_string(byte) + ", offset " +
               std::to_string(offset) + "."};
}

Error invalid_padding() { return Error{"Invalid padding"}; }

}  // namespace

std::string encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kPad;
  }
  return out;
}

Result<Bytes> decode(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t remainder = length % 4;

  // A stray last byte (such as a line feed) is named before anything else, being the likelier
  // mistake than the length itself.
  if (remainder == 1) {
    const std::uint8_t last = byte_at(text, length - 1);
    if (last != kPad && morsel_of(last) == kInvalid) return invalid_symbol(length - 1, last);
  }

  // Every quad but the last is plain symbols; the last one (1 to 4 bytes) may carry padding.
  std::size_t body_length = length - remainder;
  if (remainder == 0 && body_length >= 4) body_length -= 4;

  Bytes out;
  out.reserve(length / 4 * 3 + 3);
  for (std::size_t i = 0; i < body_length; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t byte = byte_at(text, i + j);
      const std::uint8_t morsel = morsel_of(byte);
      if (morsel == kInvalid) return invalid_symbol(i + j, byte);
      n = (n << 6) | morsel;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  std::uint8_t last_symbol = 0;
  std::uint32_t n = 0;
  for (std::size_t j = 0; body_length + j < length; ++j) {
    const std::size_t offset = body_length + j;
    const std::uint8_t byte = byte_at(text, offset);
    if (byte == kPad) {
      // Padding can only follow two or three symbols of a quad.
      if (j < 2) return invalid_symbol(offset, byte);
      if (padding == 0) first_padding = offset;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(first_padding, static_cast<std::uint8_t>(kPad));
    const std::uint8_t morsel = morsel_of(byte);
    if (morsel == kInvalid) return invalid_symbol(offset, byte);
    last_symbol = byte;
    n |= std::uint32_t{morsel} << (26 - 6 * morsels);
    ++morsels;
  }

  if (length > 0 && morsels < 2) return invalid_length(body_length + morsels);
  if ((padding + morsels) % 4 != 0) return invalid_padding();

  const std::size_t tail_bytes = morsels * 6 / 8;
  const std::uint32_t unused_bits = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((n & unused_bits) != 0) return invalid_last_symbol(body_length + morsels - 1, last_symbol);
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  }
  return out;
}

}  // namespace quorvia::base64
