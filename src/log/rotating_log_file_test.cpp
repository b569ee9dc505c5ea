/*
 * Drives the rotating file over an in-memory disk and reads the resulting files back. The tests
 * cover the size limit and line order across many rotations, recovery after a failed append, and
 * going on with a file that already has content. Small limits, given to the constructor, bring
 * rotation about after a few short lines.
 */
#include "log/rotating_log_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::log {
namespace {

const std::filesystem::path kFolder = "/state/com.quorvia.windows/logs";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> numbered_lines(int from, int count) {
  std::vector<std::string> lines;
  for (int n = from; n < from + count; ++n) lines.push_back("line " + std::to_string(n) + "\n");
  return lines;
}

TEST(RotatingLogFile, KeepsTheNewestLinesWithinFourFilesOfTheirSize) {
  fakes::MemoryFileSystem disk;
  constexpr std::uint64_t kFileBytes = 100;
  RotatingLogFile log(disk, kFolder, kFileBytes);
  // Batches of every size, 2000 lines in all.
  for (int n = 0, batch = 1; n < 2000; n += batch, batch = batch % 37 + 1) {
    ASSERT_TRUE(log.append(numbered_lines(n, std::min(batch, 2000 - n))));
  }

  std::uint64_t total = 0;
  std::string all;  // oldest file first
  for (int n = RotatingLogFile::kPredecessors; n >= 0; --n) {
    const auto file = n == 0 ? log.current() : log.predecessor(n);
    ASSERT_TRUE(disk.files.contains(file)) << file;
    const std::string content = text_of(disk.files.at(file));
    EXPECT_LE(content.size(), kFileBytes) << file;
    EXPECT_TRUE(content.ends_with('\n')) << file;
    total += content.size();
    all += content;
  }
  EXPECT_EQ(disk.files.size(), 4u);  // nothing beyond quorvia.log.3
  EXPECT_LE(total, (RotatingLogFile::kPredecessors + 1) * kFileBytes);
  // Whole lines, in order, ending with the last one written.
  std::vector<int> numbers;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    ASSERT_TRUE(line.starts_with("line ")) << line;
    numbers.push_back(std::stoi(line.substr(5)));
    at = end + 1;
  }
  // A gap or a repeat here would mean that a rotation lost a line or wrote it twice.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(numbers.back(), 1999);
  EXPECT_GT(numbers.size(), 30u);
}

TEST(RotatingLogFile, GoesOnAfterAFullDiskWithTheNextLineOnALineOfItsOwn) {
  fakes::MemoryFileSystem disk;
  RotatingLogFile log(disk, kFolder);
  ASSERT_TRUE(log.append({"before\n"}));
  disk.append_error = "No space left on device (os error 28)";
  const Result<void> failed = log.append({"lost\n"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  // As a real file might after a short write.
  disk.files.at(log.current()).push_back('l');
  disk.append_error.reset();
  // The failed append closed the file, so this one opens it again, finds it not empty and puts a
  // line feed after the stray "l" before its own line.
  ASSERT_TRUE(log.append({"after\n"}));
  EXPECT_EQ(text_of(disk.files.at(log.current())), "before\nl\nafter\n");
}

TEST(RotatingLogFile, AppendsToTheFileAnEarlierRunLeft) {
  fakes::MemoryFileSystem disk;
  disk.files[kFolder / "quorvia.log"] = Bytes{'o', 'l', 'd', '\n'};
  RotatingLogFile log(disk, kFolder, 8);
  // 4 + 4 is exactly the limit of 8, which still fits; only going past it rotates.
  ASSERT_TRUE(log.append({"new\n"}));
  ASSERT_TRUE(log.append({"next\n"}));  // 4 + 4 + 5 > 8: a new file
  EXPECT_EQ(text_of(disk.files.at(log.predecessor(1))), "old\nnew\n");
  EXPECT_EQ(text_of(disk.files.at(log.current())), "next\n");
}

}  // namespace
}  // namespace quorvia::log
