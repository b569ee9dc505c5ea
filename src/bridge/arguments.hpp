#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/json_message.hpp"
#include "common/result.hpp"

namespace quorvia::bridge {

// The page arguments of one command call. Each accessor checks one key; the first failing
// key decides the error, so commands read their keys in the order of the command table.
// Members the command does not read are ignored. Long texts of the message (see JsonMessage) are
// read where they are.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& object, LongValues long_values = {});

  Result<bool> boolean(std::string_view key) const;
  // An integer written without fraction or exponent, from 0 to 4294967295.
  Result<std::uint32_t> unsigned32(std::string_view key) const;
  // A byte count or offset: an integer written without fraction or exponent, from 0 to
  // 2^53 - 1 (what the page's numbers hold exactly).
  Result<std::uint64_t> byte_count(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  // The same check; the text stays in the message, which must outlive it.
  Result<std::string_view> text_view(std::string_view key) const;
  // The same check for a text that may have been handed on while the message was read (see
  // JsonStreamReader): its taker, or else its text.
  struct TextArgument {
    std::string_view text;
    TextSink* taken = nullptr;
  };
  Result<TextArgument> text_argument(std::string_view key) const;
  // A JSON array whose elements are all texts.
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // A JSON array, its elements for the command to check (with long_values()).
  Result<const nlohmann::json*> array(std::string_view key) const;
  // An integer from 0 up, written without fraction or exponent; 0 when the key is missing.
  Result<std::uint64_t> optional_count(std::string_view key) const;

  LongValues long_values() const { return long_values_; }
  // The argument error for a value of `key` that the command refuses.
  Error invalid(std::string_view key, std::string_view detail) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  Error missing(std::string_view key) const;

  std::string command_;
  const nlohmann::json& object_;
  LongValues long_values_;
};

}  // namespace quorvia::bridge
