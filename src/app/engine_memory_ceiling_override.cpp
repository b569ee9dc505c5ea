/*
 * Reads the text as a decimal count of MiB and converts it to bytes, or refuses it with an error
 * that quotes it.
 */
#include "app/engine_memory_ceiling_override.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "app/engine_memory_ceiling.hpp"

namespace quorvia::app {

Result<std::uint64_t> engine_memory_ceiling_override(std::string_view text) {
  const auto refused = [text] {
    return Error{std::string(kEngineMemoryCeilingVariable) + "=\"" + std::string(text) +
                 "\" is not a whole number of MiB above 0"};
  };
  std::uint64_t mib = 0;
  // from_chars skips no blanks and stops at the first character that does not fit, so leftovers
  // show as an end before the text's end.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  // A ceiling of 0 would reload the page on every reading.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || mib == 0 ||
      mib > std::numeric_limits<std::uint64_t>::max() / EngineMemoryCeiling::kMiB) {
    return refused();
  }
  return mib * EngineMemoryCeiling::kMiB;
}

}  // namespace quorvia::app
