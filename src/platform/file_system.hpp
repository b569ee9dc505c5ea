#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
  // The next read starts `offset` bytes from the file's start (past its end: reads answer 0).
  virtual Result<void> skip_to(std::uint64_t offset) = 0;
};

// A file that only grows: every append goes to its end. What an append wrote reaches the
// operating system at once (a killed process loses none of it); sync() takes it to the disk.
class FileAppender {
 public:
  virtual ~FileAppender() = default;
  // What the file held when it was opened and what was appended since.
  virtual std::uint64_t size() const = 0;
  virtual Result<void> append(ByteView bytes) = 0;
  virtual Result<void> sync() = 0;
};

// Files of the local stores and of the log. Error texts are the operating system's message followed
// by " (os error N)".
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the directory and its missing parents; an existing directory is not an error.
  virtual Result<void> create_directories(const std::filesystem::path& dir) = 0;

  // The whole file, or nullopt when it does not exist.
  virtual Result<std::optional<Bytes>> read_file(const std::filesystem::path& file) = 0;

  // The file opened for reading in pieces, or nullopt when it does not exist.
  virtual Result<std::optional<std::unique_ptr<FileReader>>> open_for_reading(
      const std::filesystem::path& file) = 0;

  // Replaces the file's content as a whole: after a failure or a crash at any point the file
  // holds either its previous content or the new one, never a mix or a truncation.
  virtual Result<void> replace_file(const std::filesystem::path& file, ByteView content) = 0;

  // The same replacement, written in pieces, so that a large value never gathers in memory.
  virtual Result<std::unique_ptr<FileReplacement>> begin_replacement(
      const std::filesystem::path& file) = 0;

  // The names of the regular files directly in the directory; a missing directory has none.
  virtual Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) = 0;

  // Removes the file; a file that is not there is not an error.
  virtual Result<void> remove_file(const std::filesystem::path& file) = 0;

  // The file opened for appending, created when it is not there. Other processes may read it,
  // and move or remove it, while it is open.
  virtual Result<std::unique_ptr<FileAppender>> open_for_appending(
      const std::filesystem::path& file) = 0;

  // Gives the file another name in the same directory, replacing whatever had that name; a file
  // that is not there is not an error.
  virtual Result<void> move_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

  // The file's size, or nullopt when it does not exist.
  virtual Result<std::optional<std::uint64_t>> file_size(const std::filesystem::path& file) = 0;

  // Adds `piece` at the file's end, creating the file when missing, and answers its new size.
  // Not flushed: after a power cut the file may hold less, never other bytes than appended in
  // order (whoever resumes reads the size again).
  virtual Result<std::uint64_t> append_to_file(const std::filesystem::path& file,
                                               ByteView piece) = 0;

  // Makes `from` the file `to` (replacing it) in one step a crash cannot split: `from`'s bytes
  // reach the disk before the rename, and the rename is made durable.
  virtual Result<void> move_into_place(const std::filesystem::path& from,
                                       const std::filesystem::path& to) = 0;

  // The MD5 of the file's bytes as 32 lowercase hexadecimal digits, read in pieces.
  virtual Result<std::string> md5_hex(const std::filesystem::path& file) = 0;

  // The bytes the current user may still write on the file system holding the directory `dir`:
  // quotas and the space kept for the administrator are left out.
  virtual Result<std::uint64_t> available_space(const std::filesystem::path& dir) = 0;
};

}  // namespace quorvia::platform
