#pragma once

#include <memory>
#include <optional>

#include "platform/file_system.hpp"

namespace quorvia::platform {

// The store's files through the Win32 file API. Replacement writes a hidden temporary file beside
// the entry (its name starts with ".", which no store key can), flushes it to the disk and moves
// it over the entry in one step (MoveFileExW, replacing, write-through).
class Win32FileSystem final : public FileSystem {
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
  // Through CNG (BCrypt), the system's own hash provider.
  Result<std::string> md5_hex(const std::filesystem::path& file) override;
  Result<std::uint64_t> available_space(const std::filesystem::path& dir) override;
};

}  // namespace quorvia::platform
