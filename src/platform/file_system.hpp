#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace quorvia::platform {

// A whole-file replacement written in pieces. The file keeps its previous content until commit()
// succeeds; an object dropped before that leaves every file as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  virtual Result<void> write(ByteView piece) = 0;
  // Everything written so far.
  virtual Result<Bytes> written() const = 0;
  // Makes `file` hold what was written. It is the file the replacement began with, or another
  // one in the same directory (a value whose key was known only once it was written).
  virtual Result<void> commit(const std::filesystem::path& file) = 0;
};

// A file read in pieces.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The size the file had when it was opened.
  virtual std::uint64_t size() const = 0;
  // The next bytes into `into`, as many as there are up to its size; 0 at the end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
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

  // The file opened for reading in pieces, or nullopt when it does not exist. A file system
  // that cannot read in pieces reads the whole file here.
  virtual Result<std::optional<std::unique_ptr<FileReader>>> open_for_reading(
      const std::filesystem::path& file) {
    Result<std::optional<Bytes>> content = read_file(file);
    if (!content) return Error{content.error()};
    if (!content.value()) return std::optional<std::unique_ptr<FileReader>>{};
    return std::optional<std::unique_ptr<FileReader>>{
        std::make_unique<Whole>(std::move(*content.value()))};
  }

  // Replaces the file's content as a whole: after a failure or a crash at any point the file
  // holds either its previous content or the new one, never a mix or a truncation.
  virtual Result<void> replace_file(const std::filesystem::path& file, ByteView content) = 0;

  // The same replacement, written in pieces. A file system that cannot write in pieces keeps
  // them in memory and replaces the file on commit.
  virtual Result<std::unique_ptr<FileReplacement>> begin_replacement(
      const std::filesystem::path& file) {
    (void)file;
    return std::unique_ptr<FileReplacement>(std::make_unique<Collected>(*this));
  }

  // The names of the regular files directly in the directory; a missing directory has none.
  virtual Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) = 0;

  // Removes the file; a file that is not there is not an error.
  virtual Result<void> remove_file(const std::filesystem::path& file) = 0;

 private:
  class Whole final : public FileReader {
   public:
    explicit Whole(Bytes content) : content_(std::move(content)) {}
    std::uint64_t size() const override { return content_.size(); }
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
      const std::size_t n = std::min(into.size(), content_.size() - at_);
      std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
      at_ += n;
      return n;
    }

   private:
    Bytes content_;
    std::size_t at_ = 0;
  };

  class Collected final : public FileReplacement {
   public:
    explicit Collected(FileSystem& files) : files_(files) {}
    Result<void> write(ByteView piece) override {
      content_.insert(content_.end(), piece.begin(), piece.end());
      return {};
    }
    Result<Bytes> written() const override { return content_; }
    Result<void> commit(const std::filesystem::path& file) override {
      return files_.replace_file(file, content_);
    }

   private:
    FileSystem& files_;
    Bytes content_;
  };
};

}  // namespace quorvia::platform
