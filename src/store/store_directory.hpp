#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_system.hpp"
#include "store/store_path.hpp"

namespace quorvia::store {

// The store directory as one process uses it, shared by the content and the secret store. The
// first entry path it hands out also clears what writes cut short by a crash or a power cut
// left behind: the temporary files of whole-file replacement, and nothing else.
class StoreDirectory {
 public:
  explicit StoreDirectory(StoreLocation location);
  StoreDirectory(const StoreDirectory&) = delete;
  StoreDirectory& operator=(const StoreDirectory&) = delete;

  // store_path_for(key), after the first clean-up.
  Result<std::filesystem::path> entry_path(std::string_view key);

  // The directory itself (store_directory_for), after the first clean-up.
  Result<std::filesystem::path> path();

  platform::FileSystem& files() const { return location_.files; }

 private:
  void remove_leftover_temporaries(const std::filesystem::path& directory);

  StoreLocation location_;
  bool cleaned_ = false;
};

}  // namespace quorvia::store
