#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace quorvia::platform {

// Files of the local stores. Error texts are the operating system's message followed by
// " (os error N)".
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the directory and its missing parents; an existing directory is not an error.
  virtual Result<void> create_directories(const std::filesystem::path& dir) = 0;

  // The whole file, or nullopt when it does not exist.
  virtual Result<std::optional<Bytes>> read_file(const std::filesystem::path& file) = 0;

  // Replaces the file's content as a whole: after a failure or a crash at any point the file
  // holds either its previous content or the new one, never a mix or a truncation.
  virtual Result<void> replace_file(const std::filesystem::path& file, ByteView content) = 0;

  // The names of the regular files directly in the directory; a missing directory has none.
  virtual Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) = 0;

  // Removes the file; a file that is not there is not an error.
  virtual Result<void> remove_file(const std::filesystem::path& file) = 0;
};

}  // namespace quorvia::platform
