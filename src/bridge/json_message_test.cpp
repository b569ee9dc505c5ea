#include "bridge/json_message.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/mutations.hpp"
#include "testing/plain_json.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

// What the message stands for must be what nlohmann's own parser makes of the text.
void expect_same_as_nlohmann(const std::string& text, std::size_t long_text_bytes) {
  // With exceptions off, a refused text gives a discarded value, which must go with an empty
  // optional.
  const json expected = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const std::optional<JsonMessage> message = JsonMessage::parse(text, long_text_bytes);
  ASSERT_EQ(message.has_value(), !expected.is_discarded()) << testing::PrintToString(text);
  if (message) {
    EXPECT_EQ(testing_support::plain_json(message->root(), message->long_values()), expected)
        << testing::PrintToString(text);
  }
}

TEST(JsonMessage, LeavesLongPlainTextsInTheTextAndStandsInForThem) {
  // 100 characters are over the limit of 64 given below, while the other strings are under it and
  // stay ordinary.
  const std::string data(100, 'Q');
  const std::string text = R"({"kind":"invoke","args":{"key":"k","dataBase64":")" + data + R"("}})";
  const std::optional<JsonMessage> message = JsonMessage::parse(text, 64);
  ASSERT_TRUE(message);
  const json& value = message->root()["args"]["dataBase64"];
  EXPECT_TRUE(value.is_binary()) << "a stand-in, not a copy";
  const std::optional<std::string_view> found = text_of(value, message->long_values());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, data);
  // Equal addresses show that the view points into the message; equal characters alone would not.
  EXPECT_EQ(found->data(), text.data() + text.find(data)) << "the text itself";
  EXPECT_EQ(text_of(message->root()["args"]["key"], message->long_values()), "k");
  EXPECT_EQ(text_of(message->root()["args"], message->long_values()), std::nullopt);
}

TEST(JsonMessage, AcceptsAndRefusesExactlyWhatTheParserDoes) {
  const std::vector<std::string> texts = {
      R"({"a":"long-enough","b":"long-enough"})",
      R"({"a":"long-enough","a":"other-long"})",  // the last of a repeated key wins
      R"({"long-key-here":1,"x":["long-enough",{"long-key-here":"long-enough"}]})",
      R"(["long\"escaped","long\u00e9escaped","long/slash\/x"])",
      "[\"long\xc3\xa9text\"]",              // multi-byte characters stay plain
      "[\"long\xc3text\"]",                  // malformed UTF-8
      "[\"long\xed\xa0\x80text\"]",          // an encoded surrogate
      "[\"long\ttext\"]",                    // a raw control character
      R"(["long-enough")",                   // unterminated array
      R"(["long-enough)",                    // unterminated string
      R"(["long-enough"] x)",                // trailing garbage
      R"({"a" "long-enough"})",              // missing colon
      R"(tru"long-enough")",                 // a quote inside a literal
      R"([1e999,"long-enough"])",            // number overflow
      R"([18446744073709551616,-0,1.5e3])",  // numbers as the parser reads them
      R"(["\ud800","long-enough"])",         // a lone surrogate escape
      R"("long-enough")",
      R"("")",
      "",
      "   ",
  };
  for (const std::string& text : texts) {
    // At 4 the long names and values are left out and short ones like "a" are not; at 0 even empty
    // strings and keys are, as long as they are plain.
    expect_same_as_nlohmann(text, 4);
    expect_same_as_nlohmann(text, 0);
  }
}

TEST(JsonMessage, MutatedMessagesReadLikeTheParserReadsThem) {
  const std::vector<std::string> seeds = {
      R"({"token":"tok-1","id":7,"kind":"invoke","name":"save_to_disk","args":{"key":"k-1","dataBase64":"QUJDREVGR0hJSktMTU5P"}})",
      R"({"kind":"listen","event":"display-power-changed","token":"abcdefabcdef","id":2})",
      R"([[],{},"",null,true,false,-1.5e-3,"\u00e9\n","plain text here"])",
  };
  constexpr std::string_view kBytes = "\"\\{}[],:0123456789eE+-.ntfu \n\t\xc3\xa9\x80\xff/A";
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 random(99);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string text = testing_support::mutated(seeds[pick(seeds.size())], kBytes, random);
    // Limits from 0 to 11 put the line between long and short at different strings of the same
    // seed.
    expect_same_as_nlohmann(text, pick(12));
    // Stopping at the first failing text keeps the report to that one.
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvia::bridge
