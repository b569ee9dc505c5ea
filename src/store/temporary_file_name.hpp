#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvia::store {

// The name a whole-file replacement writes the new content under before renaming it over the
// entry: "." + the entry's name (at most its first 64 bytes) + "." + `tag` as 16 hex digits +
// ".tmp". The leading "." keeps it apart from every store key.
std::string temporary_file_name(std::string_view entry_name, std::uint64_t tag);

// A fresh temporary_file_name beside `file`, with a random tag.
std::filesystem::path temporary_name_for(const std::filesystem::path& file);

// True exactly for the names temporary_file_name gives the entries of store keys; nothing else
// in the store directory can be mistaken for one.
bool is_temporary_file_name(std::string_view name);

}  // namespace quorvia::store
