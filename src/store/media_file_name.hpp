#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::store {

// True for the names the store gives media files: a media id is a UUID, so its entry is named
// 8-4-4-4-12 hexadecimal digits (either case). No other key in use has that shape, which is
// what lets the clean-up of unused media leave everything else in the directory alone.
bool is_media_file_name(std::string_view name);

// The files of a media id's partial download: "<id>.partial" (its bytes) and
// "<id>.partial.json" (what its first answer announced). The "." keeps them apart from every key.
std::string partial_file_name(std::string_view id);
std::string partial_meta_file_name(std::string_view id);

// The media id a file of the store directory belongs to: its entry or one of its partial's
// files; nullopt for every other name.
std::optional<std::string_view> media_id_of_file(std::string_view name);

}  // namespace quorvia::store
