#pragma once

// The documents the tests compare. Never linked into the product.

#include <nlohmann/json.hpp>

#include "bridge/json_message.hpp"

namespace quorvia::testing_support {

// The value with its stand-ins replaced by their strings (a copy, by recursion: for the tests'
// small values only; a value that was handed on reads as the empty string).
inline nlohmann::json plain_json(const nlohmann::json& value, bridge::LongValues long_values) {
  if (const bridge::LongValue* long_value = bridge::long_value_of(value, long_values)) {
    return nlohmann::json(std::string(long_value->text));
  }
  if (!value.is_structured()) return value;
  nlohmann::json copy = value.is_object() ? nlohmann::json::object() : nlohmann::json::array();
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (value.is_object()) {
      copy[member.key()] = plain_json(member.value(), long_values);
    } else {
      copy.push_back(plain_json(member.value(), long_values));
    }
  }
  return copy;
}

}  // namespace quorvia::testing_support
