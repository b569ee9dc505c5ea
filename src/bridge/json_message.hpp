#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text_sink.hpp"

namespace quorvia::bridge {

// A long string value of a message: its text where it stands in the message, or, when it was
// handed on while the message was still being read (see JsonStreamReader), whoever took it.
struct LongValue {
  std::string_view text;
  std::shared_ptr<TextSink> taken;
};

// The long values that a message's stand-ins refer to, by index.
using LongValues = std::span<const LongValue>;

// A JSON text read into a document without copying its long texts. A string value of at least
// `long_text_bytes` that needs no unescaping stays where it is in the text; the document holds a
// stand-in for it (a binary value, which no JSON text can produce). Whether a text is accepted,
// and every other value, are exactly what nlohmann::json::parse gives. The text must outlive the
// message.
class JsonMessage {
 public:
  static constexpr std::size_t kLongTextBytes = 64 * 1024;

  // nullopt when the text is not one JSON value.
  static std::optional<JsonMessage> parse(std::string_view text,
                                          std::size_t long_text_bytes = kLongTextBytes);

  // A message whose long values were taken out while it was read: `skeleton` is its text with
  // each of them left as an empty string, `closing_quotes` the offsets of their closing quotes
  // in the skeleton, and `values` the values, in the same order.
  static std::optional<JsonMessage> from_skeleton(std::string_view skeleton,
                                                  const std::vector<std::size_t>& closing_quotes,
                                                  std::vector<LongValue> values);

  const nlohmann::json& root() const { return root_; }
  LongValues long_values() const { return long_values_; }

 private:
  nlohmann::json root_;
  std::vector<LongValue> long_values_;
};

// The long value a stand-in refers to; null for every other value.
const LongValue* long_value_of(const nlohmann::json& value, LongValues long_values);

// The text of a string value or of a stand-in whose text is at hand; nullopt for every other
// value.
std::optional<std::string_view> text_of(const nlohmann::json& value, LongValues long_values);

}  // namespace quorvia::bridge
