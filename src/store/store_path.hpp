#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_system.hpp"
#include "platform/user_folders.hpp"

namespace quorvia::store {

// The application handle the bridge supplies to the store commands: where the per-user data
// lives, how to reach the disk, and the application identifier that names the folder.
struct StoreLocation {
  const platform::UserFolders& folders;
  platform::FileSystem& files;
  std::string identifier;
};

// One or more of A-Z, a-z, 0-9 and "-": a key can never leave the store directory.
bool is_valid_key(std::string_view key);

// The key between double quotes, with backslash, double quote, control characters and bytes
// that are not UTF-8 escaped, so the error text stays printable and valid UTF-8.
std::string quoted_key(std::string_view key);

// <application data>/<identifier>/content-cache, created when missing.
Result<std::filesystem::path> store_directory_for(const StoreLocation& location);

// <application data>/<identifier>/content-cache/<key>; the directory is created on every call.
Result<std::filesystem::path> store_path_for(const StoreLocation& location, std::string_view key);

}  // namespace quorvia::store
