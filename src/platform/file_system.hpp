#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace quorvia::platform {

// A whole-file replacement written in pieces. The file keeps its previous content until commit()
// succeeds; an object dropped before that leaves the file as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  virtual Result<void> write(ByteView piece) = 0;
  virtual Result<void> commit() = 0;
};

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

  // The same replacement, written in pieces. A file system that cannot write in pieces keeps
  // them in memory and replaces the file on commit.
  virtual Result<std::unique_ptr<FileReplacement>> begin_replacement(
      const std::filesystem::path& file) {
    return std::unique_ptr<FileReplacement>(std::make_unique<Collected>(*this, file));
  }

  // The names of the regular files directly in the directory; a missing directory has none.
  virtual Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) = 0;

  // Removes the file; a file that is not there is not an error.
  virtual Result<void> remove_file(const std::filesystem::path& file) = 0;

 private:
  class Collected final : public FileReplacement {
   public:
    Collected(FileSystem& files, std::filesystem::path file)
        : files_(files), file_(std::move(file)) {}
    Result<void> write(ByteView piece) override {
      content_.insert(content_.end(), piece.begin(), piece.end());
      return {};
    }
    Result<void> commit() override { return files_.replace_file(file_, content_); }

   private:
    FileSystem& files_;
    std::filesystem::path file_;
    Bytes content_;
  };
};

}  // namespace quorvia::platform
