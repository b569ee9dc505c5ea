/*
 * Recognises media file names and derives the names of a partial download's two files, working on
 * text alone without touching the disk. The same suffix constants serve to build the names and to
 * take them apart, so both directions agree.
 */
#include "store/media_file_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quorvia::store {
namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kPartialMetaSuffix = ".partial.json";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_media_file_name(std::string_view name) {
  // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4=13, 18 and 23, in 36
  // characters.
  constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool hyphen_here = std::ranges::find(kHyphens, i) != kHyphens.end();
    if (hyphen_here ? name[i] != '-' : !is_hex(name[i])) return false;
  }
  return true;
}

std::string partial_file_name(std::string_view id) {
  return std::string(id) + std::string(kPartialSuffix);
}

std::string partial_meta_file_name(std::string_view id) {
  return std::string(id) + std::string(kPartialMetaSuffix);
}

std::optional<std::string_view> media_id_of_file(std::string_view name) {
  // The empty suffix tries the name as a bare id. "<id>.partial.json" has 49 characters: it is too
  // long for that, does not end in ".partial", and loses 13 to leave the id's 36.
  for (const std::string_view suffix : {std::string_view{}, kPartialSuffix, kPartialMetaSuffix}) {
    if (!name.ends_with(suffix)) continue;
    // This view points into `name`, so the answer lives only as long as the caller's text.
    const std::string_view id = name.substr(0, name.size() - suffix.size());
    if (is_media_file_name(id)) return id;
  }
  return std::nullopt;
}

}  // namespace quorvia::store
