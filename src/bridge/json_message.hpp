#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvia::bridge {

// The long texts that a message's stand-ins refer to, by index.
using LongTexts = std::span<const std::string_view>;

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

  const nlohmann::json& root() const { return root_; }
  LongTexts long_texts() const { return long_texts_; }

 private:
  nlohmann::json root_;
  std::vector<std::string_view> long_texts_;
};

// The text of a string value or of a stand-in; nullopt for every other value.
std::optional<std::string_view> text_of(const nlohmann::json& value, LongTexts long_texts);

// The value with its stand-ins replaced by their strings (a copy: for small values only).
nlohmann::json plain_json(const nlohmann::json& value, LongTexts long_texts);

}  // namespace quorvia::bridge
