#pragma once

#include <string_view>

namespace quorvia::store {

// True for the names the store gives media files: a media id is a UUID, so its entry is named
// 8-4-4-4-12 hexadecimal digits (either case). No other key in use has that shape, which is
// what lets the clean-up of unused media leave everything else in the directory alone.
bool is_media_file_name(std::string_view name);

}  // namespace quorvia::store
