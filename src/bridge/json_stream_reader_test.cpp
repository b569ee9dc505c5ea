/*
 * Checks that JsonStreamReader gives the same result as nlohmann's parser wherever the text is
 * cut. read_in_pieces feeds a text in slices and routes args.data to collectors, restored puts the
 * collected texts back into the document, and expect_read_like_the_parser compares that with a
 * parse of the whole text. Further tests look at what the router is told, at the string rules for
 * taken values and at blank input.
 */
#include "bridge/json_stream_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/mutations.hpp"

namespace quorvia::bridge {
namespace {

using nlohmann::json;

class Collector final : public TextSink {
 public:
  // Appending copies the piece, which is needed because the view may point into a buffer that the
  // reader reuses.
  void write(std::string_view piece) override { text += piece; }
  std::string text;
};

// Routes every value of the member "data" of the member "args" to a collector.
struct Reading {
  std::vector<std::shared_ptr<Collector>> collectors;
  std::optional<JsonMessage> message;
};

// cuts are offsets into text, in ascending order and no larger than its size; otherwise cut - at
// would wrap around. Equal cuts are allowed and feed an empty piece.
Reading read_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  Reading reading;
  JsonStreamReader reader([&](const std::vector<std::string>& path, const auto&) {
    std::shared_ptr<Collector> collector;
    if (path == std::vector<std::string>{"args", "data"}) {
      collector = std::make_shared<Collector>();
      reading.collectors.push_back(collector);
    }
    // Still null for any other path, which leaves that value in the text.
    return collector;
  });
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    reader.feed(text.substr(at, cut - at));
    at = cut;
  }
  reader.feed(text.substr(at));
  reading.message = reader.finish();
  return reading;
}

// The document with each taken value put back from its collector.
json restored(const json& value, LongValues long_values) {
  if (const LongValue* long_value = long_value_of(value, long_values)) {
    // The cast holds because read_in_pieces hands out no other kind of sink.
    return static_cast<const Collector&>(*long_value->taken).text;
  }
  if (!value.is_structured()) return value;
  // Starting from the matching empty kind matters for {} and []: a default json is null and would
  // compare unequal.
  json copy = value.is_object() ? json::object() : json::array();
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (value.is_object()) {
      copy[member.key()] = restored(member.value(), long_values);
    } else {
      copy.push_back(restored(member.value(), long_values));
    }
  }
  return copy;
}

void expect_read_like_the_parser(const std::string& text, const std::vector<std::size_t>& cuts) {
  const json expected = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const Reading reading = read_in_pieces(text, cuts);
  // Compared even for refused texts, so accepting too much fails just like accepting too little.
  ASSERT_EQ(reading.message.has_value(), !expected.is_discarded())
      << testing::PrintToString(text) << " cut at " << testing::PrintToString(cuts);
  if (reading.message) {
    EXPECT_EQ(restored(reading.message->root(), reading.message->long_values()), expected)
        << testing::PrintToString(text);
  }
}

TEST(JsonStreamReader, HandsTheChosenValueOnAsItArrivesAndKeepsTheRest) {
  const std::string data(5000, 'Q');
  const std::string text = R"({"cmd":"save","args":{"key":"k","data":")" + data + R"("},"n":1})";
  // The value starts at offset 40. The cuts fall inside "save", right after the opening quote,
  // after the first Q and in the middle of the value.
  const Reading reading = read_in_pieces(text, {10, 40, 41, 3000});
  ASSERT_TRUE(reading.message);
  ASSERT_EQ(reading.collectors.size(), 1u);
  EXPECT_EQ(reading.collectors[0]->text, data);
  const json& root = reading.message->root();
  EXPECT_TRUE(root["args"]["data"].is_binary()) << "a stand-in";
  EXPECT_EQ(root["args"]["key"], "k");
  EXPECT_EQ(root["n"], 1);
}

TEST(JsonStreamReader, OffersValuesWithTheTopLevelTextsReadSoFar) {
  std::vector<std::string> seen;
  JsonStreamReader reader([&](const std::vector<std::string>& path, const auto& texts) {
    std::string entry;
    for (const std::string& name : path) entry += "/" + name;
    const auto cmd = texts.find("cmd");
    entry += " cmd=" + (cmd == texts.end() ? std::string("?") : cmd->second);
    seen.push_back(entry);
    return std::shared_ptr<TextSink>();
  });
  // The first cmd is offered before its own text is known, hence "?". Its escape is decoded, so k
  // sees "xy"; the second cmd still sees "xy", and only last sees "z".
  reader.feed(R"({"a":"1","cmd":"x\u0079","args":{"k":"v","in":["no",{"deep":"yes"}]},)");
  reader.feed(R"("cmd":"z","last":"w"})");
  ASSERT_TRUE(reader.finish());
  EXPECT_EQ(seen, (std::vector<std::string>{"/a cmd=?", "/cmd cmd=?", "/args/k cmd=xy",
                                            "/cmd cmd=xy", "/last cmd=z"}))
      << "values inside arrays are not offered";
}

TEST(JsonStreamReader, TakenValuesFollowTheStringRulesOfTheParser) {
  // Several refused values pass a first check and fail later: E0 80 80 and ED A0 80 have
  // well-formed continuation bytes, and a lone C3 is only exposed by the closing quote after it.
  const std::vector<std::string> values = {
      R"(plain)",
      R"(esc\"apes\\ \/ \b\f\n\r\t)",
      R"(\u0041\u00e9\u20ac\ud83d\ude00\u0000)",
      "utf-8 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      // Refused: raw control characters, bad escapes, lone or reversed surrogates, bad UTF-8.
      "tab\there",
      R"(\x)",
      R"(\u12g4)",
      R"(\ud800)",
      R"(\udc00)",
      R"(\ud800\u0041)",
      R"(\udc00\ud800)",
      "\xc3",
      "\xc3\x28",
      "\xe0\x80\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xff",
  };
  for (const std::string& value : values) {
    const std::string text = R"({"args":{"data":")" + value + R"("}})";
    // Every cut inside the value, so each escape and character is split somewhere.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      // A cut of 0 or of the full size makes one of the two pieces empty, which must change
      // nothing.
      expect_read_like_the_parser(text, {cut});
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(JsonStreamReader, MutatedTextsInRandomPiecesReadLikeTheParserReadsThem) {
  const std::vector<std::string> seeds = {
      R"({"cmd":"save_to_disk","args":{"key":"k-1","data":"QUJD\/REVGR0hJSk\u0041tMTU5P"}})",
      R"({"args":{"data":"\u00e9\ud83d\ude00x","data":"second"},"args":{"data":"third"}})",
      R"({"args":{"data":["not","offered"],"x":{"data":"no"}},"data":"top"})",
      R"([{"args":{"data":"in an array"}},"tail"])",
  };
  constexpr std::string_view kBytes = "\"\\{}[],:0123456789eEu+-.ntf \n\t\xc3\xa9\x80\xff/Aa";
  // The fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string text = testing_support::mutated(seeds[pick(seeds.size())], kBytes, random);
    // Gives 0 to 5 cuts. The + 1 below lets a cut fall at the very end and keeps pick from
    // dividing by zero on an empty text.
    std::vector<std::size_t> cuts(pick(6));
    for (std::size_t& cut : cuts) cut = pick(text.size() + 1);
    // read_in_pieces needs ascending offsets, and random ones come in no order.
    std::sort(cuts.begin(), cuts.end());
    expect_read_like_the_parser(text, cuts);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(JsonStreamReader, BlankTextIsToldApart) {
  JsonStreamReader blank([](const auto&, const auto&) { return std::shared_ptr<TextSink>(); });
  blank.feed(" \t\r");
  EXPECT_TRUE(blank.blank());
  JsonStreamReader some([](const auto&, const auto&) { return std::shared_ptr<TextSink>(); });
  // Leading whitespace does not hide the digit: one other character is enough to make the text
  // count as not blank.
  some.feed(" 1");
  EXPECT_FALSE(some.blank());
}

}  // namespace
}  // namespace quorvia::bridge
