#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/file_system.hpp"

namespace quorvia::log {

// The log's files in its folder: "quorvia.log", which grows, and its predecessors
// "quorvia.log.1" (the newest) to "quorvia.log.3". Before a line that would take the current
// file past its size, the files move one name on and the oldest goes, so the folder never holds
// more than (kPredecessors + 1) * file_bytes of the log. Lines are never split between files.
class RotatingLogFile {
 public:
  static constexpr std::uint64_t kFileBytes = 4 * 1024 * 1024;
  static constexpr int kPredecessors = 3;
  static constexpr std::string_view kFileName = "quorvia.log";

  RotatingLogFile(platform::FileSystem& files, std::filesystem::path folder,
                  std::uint64_t file_bytes = kFileBytes);

  // Appends the lines (each ending in a line feed). A failure may leave the last line written in
  // part; the next line then starts on a line of its own.
  Result<void> append(const std::vector<std::string>& lines);
  // Takes what was appended to the disk.
  Result<void> sync();

  std::filesystem::path current() const { return folder_ / std::string(kFileName); }
  std::filesystem::path predecessor(int n) const;

 private:
  Result<void> open();
  Result<void> rotate();
  Result<void> write(std::string_view bytes);  // to the open file

  platform::FileSystem& files_;
  std::filesystem::path folder_;
  std::uint64_t file_bytes_;
  std::unique_ptr<platform::FileAppender> file_;  // null until opened, and after a failure
  bool torn_ = false;                             // a failed write may have left half a line
};

}  // namespace quorvia::log
