#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "platform/file_system.hpp"

namespace quorvia::platform {

// The operating system's message for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

// Small POSIX helpers shared by the Linux platform files. Failures are errno values (0: success).
namespace posix {

// Owns a file descriptor and closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now so that a failure of the close itself can be reported.
  int close();

  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// open() repeated while interrupted; -1 with errno set on failure.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// Writes every byte, repeating interrupted and partial writes.
int write_all(int fd, ByteView content);

// fsync() repeated while interrupted.
int fsync_retrying(int fd);

// Creates the directory and its missing parents with `mode`; an existing directory, also one
// made concurrently by another process, is not an error.
int make_directories(const std::filesystem::path& dir, mode_t mode);

}  // namespace posix

// The store's files on a POSIX file system. Replacement writes a hidden temporary file beside
// the entry (its name starts with ".", which no store key can) and renames it over the entry.
class PosixFileSystem final : public FileSystem {
 public:
  Result<void> create_directories(const std::filesystem::path& dir) override;
  Result<std::optional<Bytes>> read_file(const std::filesystem::path& file) override;
  Result<std::optional<std::unique_ptr<FileReader>>> open_for_reading(
      const std::filesystem::path& file) override;
  Result<void> replace_file(const std::filesystem::path& file, ByteView content) override;
  Result<std::unique_ptr<FileReplacement>> begin_replacement(
      const std::filesystem::path& file) override;
  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override;
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<std::unique_ptr<FileAppender>> open_for_appending(
      const std::filesystem::path& file) override;
  Result<void> move_file(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  Result<std::optional<std::uint64_t>> file_size(const std::filesystem::path& file) override;
  Result<std::uint64_t> append_to_file(const std::filesystem::path& file, ByteView piece) override;
  Result<void> move_into_place(const std::filesystem::path& from,
                               const std::filesystem::path& to) override;
  Result<std::string> md5_hex(const std::filesystem::path& file) override;
  Result<std::uint64_t> available_space(const std::filesystem::path& dir) override;
};

}  // namespace quorvia::platform
