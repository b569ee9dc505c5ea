/*
 * Appends batches of lines to the current log file and shifts the files one name on when the next
 * line would not fit. An append opens the file if needed, gathers lines into a chunk and writes
 * the chunk before any rotation. A failed write drops the open file and marks it torn, so the next
 * append opens it again and first ends the broken line.
 */
#include "log/rotating_log_file.hpp"

#include <utility>

namespace quorvia::log {
namespace {

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

RotatingLogFile::RotatingLogFile(platform::FileSystem& files, std::filesystem::path folder,
                                 std::uint64_t file_bytes)
    : files_(files), folder_(std::move(folder)), file_bytes_(file_bytes) {}

std::filesystem::path RotatingLogFile::predecessor(int n) const {
  return folder_ / (std::string(kFileName) + "." + std::to_string(n));
}

Result<void> RotatingLogFile::open() {
  if (file_) return {};
  if (auto made = files_.create_directories(folder_); !made) return made;
  auto opened = files_.open_for_appending(current());
  if (!opened) return Error{opened.error()};
  file_ = std::move(opened).value();
  // If this line feed fails too, torn_ stays true and the next open tries again.
  if (torn_ && file_->size() > 0) {
    if (auto ended = file_->append(bytes_of("\n")); !ended) {
      file_.reset();
      return ended;
    }
  }
  torn_ = false;
  return {};
}

Result<void> RotatingLogFile::rotate() {
  // Closed first: Windows moves no file that is open without sharing.
  file_.reset();
  // The oldest goes first and the moves run from high to low (2 to 3, 1 to 2, current to 1), so no
  // move replaces a file that is still to be kept.
  if (auto removed = files_.remove_file(predecessor(kPredecessors)); !removed) return removed;
  for (int n = kPredecessors - 1; n >= 1; --n) {
    if (auto moved = files_.move_file(predecessor(n), predecessor(n + 1)); !moved) return moved;
  }
  if (auto moved = files_.move_file(current(), predecessor(1)); !moved) return moved;
  return open();
}

// Needs an open file unless bytes is empty, as the chunk is when the first line already forces a
// rotation.
Result<void> RotatingLogFile::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto appended = file_->append(bytes_of(bytes)); !appended) {
    torn_ = true;
    file_.reset();
    return appended;
  }
  return {};
}

Result<void> RotatingLogFile::append(const std::vector<std::string>& lines) {
  if (auto opened = open(); !opened) return opened;
  // As few appends as fit: the lines that fit in the current file go out together.
  std::string chunk;
  for (const std::string& whole : lines) {
    std::string_view line = whole;
    std::string cut;
    if (line.size() > file_bytes_) {  // longer than a whole file: keeps what fits
      cut = std::string(line.substr(0, static_cast<std::size_t>(file_bytes_ - 1))) + "\n";
      line = cut;
    }
    // With a limit of 100, 60 bytes in the file and 33 in the chunk, a line of 8 makes 101: the
    // chunk still goes to the old file, the line to the new one.
    if (file_->size() + chunk.size() + line.size() > file_bytes_) {
      if (auto written = write(chunk); !written) return written;
      chunk.clear();
      if (file_->size() > 0) {
        if (auto rotated = rotate(); !rotated) return rotated;
      }
    }
    chunk += line;
  }
  return write(chunk);
}

Result<void> RotatingLogFile::sync() {
  if (!file_) return {};
  return file_->sync();
}

}  // namespace quorvia::log
