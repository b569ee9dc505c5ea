/*
 * Converts bytes to Base64 text and back, with decoding able to take the text in pieces. Feeding
 * decodes whole quads at once but holds back the trailing one, because only the last quad may
 * contain padding and its position is unknown until the text ends. Finishing then checks that
 * quad, picks which error to report and appends the remaining bytes. The one-shot decode is a
 * single feed followed by a finish, so both ways share the same rules.
 */
#include "store/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::uint8_t morsel_of(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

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
  encode_append(bytes, out);
  return out;
}

// `bytes` must not view `out`'s own storage, since the resize may move it.
void encode_append(ByteView bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(bytes.size()));
  char* to = out.data() + start;
  const std::uint8_t* from = bytes.data();
  const std::uint8_t* const whole_end = from + bytes.size() / 3 * 3;
  for (; from != whole_end; from += 3, to += 4) {
    const std::uint32_t n =
        (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | std::uint32_t{from[2]};
    to[0] = kAlphabet[(n >> 18) & 63];
    to[1] = kAlphabet[(n >> 12) & 63];
    to[2] = kAlphabet[(n >> 6) & 63];
    to[3] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest == 0) return;
  // One or two bytes are left, placed as in a full triple with zeros below. For "f" (0x66), n is
  // 0x660000, giving symbols 25 and 32 and the text "Zg==".
  std::uint32_t n = std::uint32_t{from[0]} << 16;
  if (rest == 2) n |= std::uint32_t{from[1]} << 8;
  to[0] = kAlphabet[(n >> 18) & 63];
  to[1] = kAlphabet[(n >> 12) & 63];
  to[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
  to[3] = kPad;
}

// Every quad but the last is plain symbols; "=" there is an invalid symbol like any other.
void Decoder::decode_quads(const char* quads, std::size_t count, std::size_t offset, Bytes& out) {
  // Only the first body error is kept, so later quads are skipped.
  if (failed()) return;
  const std::size_t start = out.size();
  out.resize(start + count * 3);
  std::uint8_t* to = out.data() + start;
  for (std::size_t q = 0; q < count; ++q, quads += 4, to += 3) {
    const std::uint8_t a = morsel_of(quads[0]);
    const std::uint8_t b = morsel_of(quads[1]);
    const std::uint8_t c = morsel_of(quads[2]);
    const std::uint8_t d = morsel_of(quads[3]);
    if (((a | b | c | d) & 0x80) != 0) {  // kInvalid has the top bit, symbols never
      for (std::size_t j = 0; j < 4; ++j) {
        if (morsel_of(quads[j]) == kInvalid) {
          body_error_ = invalid_symbol(offset + q * 4 + j, static_cast<unsigned char>(quads[j]));
          break;
        }
      }
      // Cuts off the room made for the bad quad and those after it; with q = 2, six bytes from
      // this call remain.
      out.resize(start + q * 3);
      return;
    }
    const std::uint32_t n = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) |
                            (std::uint32_t{c} << 6) | std::uint32_t{d};
    to[0] = static_cast<std::uint8_t>(n >> 16);
    to[1] = static_cast<std::uint8_t>(n >> 8);
    to[2] = static_cast<std::uint8_t>(n);
  }
}

void Decoder::feed(std::string_view piece, Bytes& out) {
  if (piece.empty()) return;
  // The quad held back is not the last one: more text follows it.
  if (held_size_ == 4) {
    decode_quads(held_, 1, length_ - 4, out);
    held_size_ = 0;
  }
  // Complete a partial quad first.
  while (held_size_ > 0 && held_size_ < 4 && !piece.empty()) {
    held_[held_size_++] = piece.front();
    piece.remove_prefix(1);
    ++length_;
  }
  // The piece may have ended while filling the held quad. Even a complete one stays held, as it
  // may be the last.
  if (piece.empty()) return;
  if (held_size_ == 4) {
    decode_quads(held_, 1, length_ - 4, out);
    held_size_ = 0;
  }
  // Quad-aligned now: decode every complete quad but the trailing one, and hold that back.
  const std::size_t trailing = piece.size() % 4 == 0 ? 4 : piece.size() % 4;
  const std::size_t body = piece.size() - trailing;
  // `length_` still excludes this piece here, so it is the offset of the first body quad. A
  // 10-byte piece decodes 8 bytes and holds 2; an 8-byte piece decodes 4 and holds 4.
  decode_quads(piece.data(), body / 4, length_, out);
  std::memcpy(held_, piece.data() + body, trailing);
  held_size_ = trailing;
  // Counted even after a body error, because finish() needs the full length to spot a stray last
  // byte.
  length_ += piece.size();
}

Result<void> Decoder::finish(Bytes& out) {
  const std::size_t length = length_;
  const std::size_t body_length = length - held_size_;
  const std::string_view last_quad(held_, held_size_);

  // A stray last byte (such as a line feed) is named before anything else, being the likelier
  // mistake than the length itself.
  if (length % 4 == 1) {
    // Only whole quads precede the held bytes, so this remainder means exactly one is held and
    // back() is valid. A lone "=" is left to the loop below, after any body error.
    const char last = last_quad.back();
    if (last != kPad && morsel_of(last) == kInvalid) {
      return invalid_symbol(length - 1, static_cast<unsigned char>(last));
    }
  }
  if (body_error_) return *body_error_;

  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < last_quad.size(); ++j) {
    const std::size_t offset = body_length + j;
    const char c = last_quad[j];
    if (c == kPad) {
      // Padding can only follow two or three symbols of a quad.
      if (j < 2) return invalid_symbol(offset, static_cast<unsigned char>(c));
      if (padding == 0) first_padding = offset;
      ++padding;
      continue;
    }
    // A symbol after padding blames the first "=", so "AA=A" reports offset 2.
    if (padding > 0) return invalid_symbol(first_padding, static_cast<unsigned char>(kPad));
    const std::uint8_t morsel = morsel_of(c);
    if (morsel == kInvalid) return invalid_symbol(offset, static_cast<unsigned char>(c));
    last_symbol = c;
    // Packs symbols from the top bit down, with shifts of 26, 20, 14 and 8, so the first output
    // byte is the top byte of n.
    n |= std::uint32_t{morsel} << (26 - 6 * morsels);
    ++morsels;
  }

  // Empty text passes with no symbols. Otherwise a single symbol holds just 6 bits, too few for a
  // byte: "Zm9vA" reports length 5.
  if (length > 0 && morsels < 2) return invalid_length(body_length + morsels);
  if ((padding + morsels) % 4 != 0) return invalid_padding();

  const std::size_t tail_bytes = morsels * 6 / 8;
  // Masks the bits below the output bytes. In "Zh==", two symbols give one byte and the mask
  // 0x00FFFFFF; "h" is 33, whose low bit lands inside it, so the text is refused.
  const std::uint32_t unused_bits = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((n & unused_bits) != 0) {
    return invalid_last_symbol(body_length + morsels - 1, static_cast<unsigned char>(last_symbol));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  }
  return {};
}

Result<Bytes> decode(std::string_view text) {
  Bytes out;
  // An upper bound on the decoded size: 8 characters reserve 9 bytes and yield at most 6.
  out.reserve(text.size() / 4 * 3 + 3);
  Decoder decoder;
  decoder.feed(text, out);
  // On failure, the bytes already decoded are dropped with `out` and only the error is returned.
  if (Result<void> done = decoder.finish(out); !done) return Error{done.error()};
  return out;
}

}  // namespace quorvia::base64
