#pragma once

#include <filesystem>

namespace quorvia::store {

// A fresh name beside `file` for the file that is written whole and then moved over it. The
// leading "." keeps it apart from every store key; the random tag from other writers' names;
// at most 64 characters of the entry's name are kept, so long keys stay within name limits.
std::filesystem::path temporary_name_for(const std::filesystem::path& file);

}  // namespace quorvia::store
