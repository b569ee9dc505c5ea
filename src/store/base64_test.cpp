#include "store/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::base64 {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct ValidCase {
  std::string text;
  Bytes bytes;
};

class Base64Valid : public testing::TestWithParam<ValidCase> {};

TEST_P(Base64Valid, EncodesAndDecodes) {
  const ValidCase& c = GetParam();
  EXPECT_EQ(encode(c.bytes), c.text);
  const Result<Bytes> decoded = decode(c.text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Valid,
    testing::Values(ValidCase{"", {}}, ValidCase{"Zg==", bytes_of("f")},
                    ValidCase{"Zm8=", bytes_of("fo")}, ValidCase{"Zm9v", bytes_of("foo")},
                    ValidCase{"Zm9vYg==", bytes_of("foob")},
                    ValidCase{"Zm9vYmE=", bytes_of("fooba")},
                    ValidCase{"Zm9vYmFy", bytes_of("foobar")}, ValidCase{"AA==", {0x00}},
                    ValidCase{"/w==", {0xFF}}, ValidCase{"//8=", {0xFF, 0xFF}},
                    ValidCase{"+/+/", {0xFB, 0xFF, 0xBF}}, ValidCase{"MQ==", bytes_of("1")}));

struct InvalidCase {
  std::string text;
  std::string error;
};

class Base64Invalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(Base64Invalid, AnswersTheDecoderText) {
  const Result<Bytes> decoded = decode(GetParam().text);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Base64Invalid,
    testing::Values(
        // A single symbol left over is a length error, once no byte is invalid.
        InvalidCase{"A", "Invalid input length: 1"},
        InvalidCase{"Zm9vA", "Invalid input length: 5"},
        InvalidCase{"*m9vA", "Invalid symbol 42, offset 0."},
        // A trailing invalid byte after such a remainder is named before earlier ones.
        InvalidCase{"*m9v\n", "Invalid symbol 10, offset 4."},
        InvalidCase{"Zm9v\n", "Invalid symbol 10, offset 4."},
        // Missing or extra padding.
        InvalidCase{"AA", "Invalid padding"}, InvalidCase{"AAA", "Invalid padding"},
        InvalidCase{"AA=", "Invalid padding"}, InvalidCase{"Zm9vYg", "Invalid padding"},
        InvalidCase{"Zm9vYmE", "Invalid padding"},
        // "=" where none may stand is an invalid symbol at its offset.
        InvalidCase{"=", "Invalid symbol 61, offset 0."},
        InvalidCase{"====", "Invalid symbol 61, offset 0."},
        InvalidCase{"A===", "Invalid symbol 61, offset 1."},
        InvalidCase{"AA=A", "Invalid symbol 61, offset 2."},
        InvalidCase{"AA==AAAA", "Invalid symbol 61, offset 2."},
        InvalidCase{"AAAA=", "Invalid symbol 61, offset 4."},
        InvalidCase{"AAA==", "Invalid symbol 61, offset 3."},
        InvalidCase{"AAAAA=A", "Invalid symbol 61, offset 5."},
        // Characters outside the alphabet, including the URL-safe ones and non-ASCII bytes.
        InvalidCase{"Zm9-", "Invalid symbol 45, offset 3."},
        InvalidCase{"Zm9_", "Invalid symbol 95, offset 3."},
        InvalidCase{"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        InvalidCase{"A*", "Invalid symbol 42, offset 1."},
        InvalidCase{"\xC3\xA9"
                    "AA",
                    "Invalid symbol 195, offset 0."},
        InvalidCase{std::string("AB\0=", 4), "Invalid symbol 0, offset 2."},
        InvalidCase{std::string(40, 'A') + "*AAA", "Invalid symbol 42, offset 40."},
        // Non-zero unused bits in the last symbol.
        InvalidCase{"AB==", "Invalid last symbol 66, offset 1."},
        InvalidCase{"Zh==", "Invalid last symbol 104, offset 1."},
        InvalidCase{"AAB=", "Invalid last symbol 66, offset 2."},
        InvalidCase{"Zm9vYh==", "Invalid last symbol 104, offset 5."},
        InvalidCase{"/x==", "Invalid last symbol 120, offset 1."}));

TEST(Base64, RoundTripsEveryLength) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    Bytes bytes(length);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    const Result<Bytes> decoded = decode(text);
    ASSERT_TRUE(decoded.ok()) << "length " << length << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), bytes) << "length " << length;
  }
}

// What every failure must look like; the named byte must be the one at the named offset.
void expect_well_formed_failure(std::string_view input, const std::string& error) {
  static const std::regex kSymbol(R"(Invalid (last )?symbol (\d+), offset (\d+)\.)");
  static const std::regex kLength(R"(Invalid input length: (\d+))");
  std::smatch match;
  if (std::regex_match(error, match, kSymbol)) {
    const std::size_t offset = std::stoul(match[3]);
    ASSERT_LT(offset, input.size()) << error;
    EXPECT_EQ(std::stoul(match[2]), static_cast<unsigned char>(input[offset])) << error;
  } else if (std::regex_match(error, match, kLength)) {
    EXPECT_EQ(std::stoul(match[1]), input.size()) << error;
  } else {
    EXPECT_EQ(error, "Invalid padding");
  }
}

TEST(Base64, FuzzedInputsFailCleanlyOrDecodeCanonically) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  constexpr std::string_view kPool =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====-_ \n*\x80\xff";
  std::mt19937_64 random(20240601);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  std::size_t successes = 0;
  std::size_t failures = 0;
  for (int iteration = 0; iteration < 3000000 && Clock::now() < deadline; ++iteration) {
    std::string input;
    if (iteration % 2 == 0) {
      // Random text over a pool weighted towards the alphabet and padding.
      input.resize(pick(24));
      for (char& c : input) c = kPool[pick(kPool.size())];
    } else {
      // A valid encoding with one mutation: replace, insert, delete or cut.
      Bytes bytes(pick(20));
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
      input = encode(bytes);
      const std::size_t at = input.empty() ? 0 : pick(input.size());
      const char c = static_cast<char>(random());
      switch (pick(4)) {
        case 0:
          if (!input.empty()) input[at] = c;
          break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 2:
          if (!input.empty()) input.erase(at, 1);
          break;
        default:
          input.resize(at);
      }
    }

    const Result<Bytes> decoded = decode(input);
    if (decoded.ok()) {
      ++successes;
      ASSERT_EQ(encode(decoded.value()), input);
    } else {
      ++failures;
      expect_well_formed_failure(input, decoded.error());
      if (testing::Test::HasFailure()) FAIL() << "input: " << testing::PrintToString(input);
    }
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(successes, 0u);
  EXPECT_GT(failures, 0u);
}

// Feeds `text` cut at `cuts` (ascending offsets) and says what the decoder made of it.
Result<Bytes> decode_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  Decoder decoder;
  Bytes out;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    decoder.feed(text.substr(at, cut - at), out);
    at = cut;
  }
  decoder.feed(text.substr(at), out);
  if (Result<void> done = decoder.finish(out); !done) return Error{done.error()};
  return out;
}

struct PiecesCase {
  std::string text;
  std::vector<std::size_t> cuts;
  std::string outcome;  // the error text, or "ok"
};

class Base64Pieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(Base64Pieces, GiveTheWholeTextsOutcome) {
  const PiecesCase& c = GetParam();
  const Result<Bytes> pieces = decode_in_pieces(c.text, c.cuts);
  const Result<Bytes> whole = decode(c.text);
  EXPECT_EQ(pieces.ok() ? "ok" : pieces.error(), c.outcome);
  EXPECT_EQ(whole.ok() ? "ok" : whole.error(), c.outcome);
  if (pieces.ok() && whole.ok()) {
    EXPECT_EQ(pieces.value(), whole.value());
  }
}

const std::string kLong = std::string(4000, 'Q');  // 3000 bytes of 0x41 0x04 0x10

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Base64Pieces,
    testing::Values(
        // Cuts inside a quad, on quad boundaries, just before the last quad and inside it.
        PiecesCase{"Zm9vYmFy", {1, 2, 3, 5, 7}, "ok"}, PiecesCase{"Zm9vYmFy", {4}, "ok"},
        PiecesCase{"Zm9vYg==", {4, 6, 7}, "ok"}, PiecesCase{"Zm9vYg==", {}, "ok"},
        PiecesCase{"", {0, 0}, "ok"}, PiecesCase{kLong, {1, 4, 1000, 1001, 3996}, "ok"},
        // An error deep inside a long value, on and across piece boundaries.
        PiecesCase{kLong.substr(0, 2000) + "*" + kLong.substr(2001),
                   {2000},
                   "Invalid symbol 42, offset 2000."},
        PiecesCase{kLong.substr(0, 2000) + "*" + kLong.substr(2001),
                   {1999, 2001},
                   "Invalid symbol 42, offset 2000."},
        // The first invalid byte wins over later ones, in another piece or the last quad.
        PiecesCase{"AA*A" + kLong + "AA=A", {2, 8}, "Invalid symbol 42, offset 2."},
        // ... but a stray byte after a whole number of quads is named before all of them.
        PiecesCase{"AA*A" + kLong + "\n", {3, 9}, "Invalid symbol 10, offset 4004."},
        PiecesCase{kLong + "\n", {4000}, "Invalid symbol 10, offset 4000."},
        // "=" inside the text is an invalid symbol wherever the pieces are cut.
        PiecesCase{"AA==AAAA", {4}, "Invalid symbol 61, offset 2."}, PiecesCase{"AA==", {2}, "ok"},
        PiecesCase{"AAAA=", {4}, "Invalid symbol 61, offset 4."},
        // Errors of the last quad once the body is clean.
        PiecesCase{kLong + "A", {4000}, "Invalid input length: 4001"},
        PiecesCase{kLong + "AB", {4001}, "Invalid padding"},
        PiecesCase{kLong + "AB==", {4002}, "Invalid last symbol 66, offset 4001."}));

TEST(Base64, PiecesStopGivingBytesOnceTheTextIsInvalid) {
  Decoder decoder;
  Bytes out;
  decoder.feed("AAAAAAAA", out);
  EXPECT_EQ(out.size(), 3u) << "the trailing quad waits";
  EXPECT_FALSE(decoder.failed());
  decoder.feed("A*AA", out);
  decoder.feed("AAAAAAAA", out);
  EXPECT_TRUE(decoder.failed());
  EXPECT_EQ(out.size(), 6u) << "nothing from the invalid quad on";
  EXPECT_EQ(decoder.finish(out).error(), "Invalid symbol 42, offset 9.");
}

TEST(Base64, FuzzedInputsDecodeTheSameInAnyPieces) {
  std::mt19937_64 random(42);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  constexpr std::string_view kPool = "AQgw+/====*\n";
  for (int iteration = 0; iteration < 200000; ++iteration) {
    std::string input(pick(40), 'A');
    for (char& c : input) c = kPool[pick(kPool.size())];
    std::vector<std::size_t> cuts(pick(5));
    for (std::size_t& cut : cuts) cut = input.empty() ? 0 : pick(input.size() + 1);
    std::sort(cuts.begin(), cuts.end());
    const Result<Bytes> pieces = decode_in_pieces(input, cuts);
    const Result<Bytes> whole = decode(input);
    ASSERT_EQ(pieces.ok(), whole.ok()) << testing::PrintToString(input);
    if (whole.ok()) {
      ASSERT_EQ(pieces.value(), whole.value()) << testing::PrintToString(input);
    } else {
      ASSERT_EQ(pieces.error(), whole.error()) << testing::PrintToString(input);
    }
  }
}

TEST(Base64, EncodesInPiecesOfWholeTriples) {
  Bytes bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::string text;
  encode_append(ByteView(bytes).subspan(0, 33), text);
  encode_append(ByteView(bytes).subspan(33, 3), text);
  encode_append(ByteView(bytes).subspan(36), text);
  EXPECT_EQ(text, encode(bytes));
  EXPECT_EQ(text.size(), encoded_size(bytes.size()));
}

}  // namespace
}  // namespace quorvia::base64
