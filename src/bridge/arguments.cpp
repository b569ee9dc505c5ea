#include "bridge/arguments.hpp"

#include <limits>
#include <optional>

#include "bridge/answers.hpp"

namespace quorvia::bridge {
namespace {

// Names the value found the way the page's developers read decoder messages:
// "invalid type: string \"true\", expected a boolean". A long text's stand-in reads as its
// string (one handed on as the empty string); a sequence or a map only by its kind, so that no
// value of any depth is copied or walked.
std::string describe(const nlohmann::json& value, LongValues long_values) {
  if (const LongValue* long_value = long_value_of(value, long_values)) {
    return "string " + json_text(std::string(long_value->text));
  }
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + json_text(value) + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + json_text(value) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + json_text(value) + "`";
    case nlohmann::json::value_t::string:
      return "string " + json_text(value);
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const nlohmann::json& value, LongValues long_values,
                         std::string_view expected) {
  return "invalid type: " + describe(value, long_values) + ", expected " + std::string(expected);
}

}  // namespace

// Only a reference to `object` is kept, so it must outlive the Arguments; the command name is
// copied.
Arguments::Arguments(std::string_view command, const nlohmann::json& object, LongValues long_values)
    : command_(command), object_(object), long_values_(long_values) {}

const nlohmann::json* Arguments::find(std::string_view key) const {
  // Arguments that are not an object hold no keys: an accessor then reports its key as missing.
  if (!object_.is_object()) return nullptr;
  auto found = object_.find(key);
  return found == object_.end() ? nullptr : &*found;
}

// For key `on` of command `set` this gives: invalid args `on` for command `set`: command set
// missing required key on.
Error Arguments::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Error Arguments::invalid(std::string_view key, std::string_view detail) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + command_ +
               "`: " + std::string(detail)};
}

Result<bool> Arguments::boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_boolean()) {
    return invalid(key, invalid_type(*value, long_values_, "a boolean"));
  }
  return value->get<bool>();
}

Result<std::uint32_t> Arguments::unsigned32(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  if (value->is_number_integer()) {  // signed or unsigned, never written with a fraction
    bool in_range =
        value->is_number_unsigned()
            ? value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
            : value->get<std::int64_t>() >= 0 &&
                  value->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!in_range) {
      return invalid(key, "invalid value: " + describe(*value, long_values_) + ", expected u32");
    }
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  return invalid(key, invalid_type(*value, long_values_, "u32"));
}

Result<std::uint64_t> Arguments::byte_count(std::string_view key) const {
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 53) - 1;
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  if (value->is_number_integer()) {
    const bool in_range =
        value->is_number_unsigned()
            ? value->get<std::uint64_t>() <= kLargest
            : value->get<std::int64_t>() >= 0 &&
                  static_cast<std::uint64_t>(value->get<std::int64_t>()) <= kLargest;
    if (!in_range) {
      return invalid(
          key, "invalid value: " + describe(*value, long_values_) + ", expected a byte count");
    }
    return value->get<std::uint64_t>();
  }
  return invalid(key, invalid_type(*value, long_values_, "a byte count"));
}

Result<std::string> Arguments::text(std::string_view key) const {
  Result<std::string_view> found = text_view(key);
  if (!found) return Error{found.error()};
  return std::string(found.value());
}

Result<Arguments::TextArgument> Arguments::text_argument(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value != nullptr) {
    // Asked before text_view(), since a text handed on has a taker to return. An absent key falls
    // through to text_view(), which words the error.
    if (const LongValue* long_value = long_value_of(*value, long_values_);
        long_value != nullptr && long_value->taken) {
      return TextArgument{{}, long_value->taken.get()};
    }
  }
  Result<std::string_view> text = text_view(key);
  if (!text) return Error{text.error()};
  return TextArgument{text.value()};
}

Result<std::string_view> Arguments::text_view(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  const std::optional<std::string_view> found = text_of(*value, long_values_);
  if (!found) return invalid(key, invalid_type(*value, long_values_, "a string"));
  return *found;
}

Result<const nlohmann::json*> Arguments::array(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_array()) {
    return invalid(key, invalid_type(*value, long_values_, "a sequence"));
  }
  return value;
}

Result<std::uint64_t> Arguments::optional_count(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::uint64_t{0};
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    return invalid(key, "invalid value: " + describe(*value, long_values_) + ", expected u64");
  }
  return invalid(key, invalid_type(*value, long_values_, "u64"));
}

Result<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_array()) {
    return invalid(key, invalid_type(*value, long_values_, "a sequence of strings"));
  }
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const nlohmann::json& element : *value) {
    const std::optional<std::string_view> text = text_of(element, long_values_);
    if (!text) return invalid(key, invalid_type(element, long_values_, "a string"));
    texts.emplace_back(*text);
  }
  return texts;
}

}  // namespace quorvia::bridge
