#include "platform/windows/win32_file_system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quorvia::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("quorvia-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(Win32FileSystemTest, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const fs::path nested = scratch.path() / "a" / "b" / "c";
  ASSERT_TRUE(files.create_directories(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(files.create_directories(nested));
}

TEST(Win32FileSystemTest, AFileInTheWayOfADirectoryIsAnOsError) {
  ScratchFolder scratch;
  Win32FileSystem files;
  write_text(scratch.path() / "taken", "x");
  for (const fs::path& dir : {scratch.path() / "taken", scratch.path() / "taken" / "below"}) {
    const Result<void> made = files.create_directories(dir);
    ASSERT_FALSE(made) << dir;
    EXPECT_TRUE(made.error().ends_with(")")) << made.error();
    EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
  }
}

TEST(Win32FileSystemTest, ReadsWholeFilesAndTellsAMissingOneApart) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const std::string large(200 * 1024 + 7, 'q');
  write_text(scratch.path() / "large", large);
  write_text(scratch.path() / "empty", "");

  const auto read = files.read_file(scratch.path() / "large");
  ASSERT_TRUE(read && read.value());
  EXPECT_EQ(*read.value(), bytes_of(large));

  const auto empty = files.read_file(scratch.path() / "empty");
  ASSERT_TRUE(empty && empty.value());
  EXPECT_TRUE(empty.value()->empty());

  for (const fs::path& missing : {scratch.path() / "never", scratch.path() / "no-dir" / "never"}) {
    const auto absent = files.read_file(missing);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent.value().has_value()) << missing;
  }
}

TEST(Win32FileSystemTest, ReadingADirectoryIsAnOsError) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const auto read = files.read_file(scratch.path());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(" (os error "), std::string::npos) << read.error();
}

TEST(Win32FileSystemTest, ReplacesTheWholeContentAndLeavesNoTemporaryFileBehind) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const fs::path entry = scratch.path() / "clave";
  ASSERT_TRUE(files.replace_file(entry, bytes_of("a long first value")));
  ASSERT_TRUE(files.replace_file(entry, bytes_of("short")));
  EXPECT_EQ(*files.read_file(entry).value(), bytes_of("short"));
  ASSERT_TRUE(files.replace_file(entry, Bytes{}));
  EXPECT_TRUE(files.read_file(entry).value()->empty());
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});
}

TEST(Win32FileSystemTest, AFailedReplacementKeepsTheEntryAndLeavesNoTemporaryFile) {
  ScratchFolder scratch;
  Win32FileSystem files;
  // A directory where the entry should be: the move over it fails after the data was written.
  fs::create_directories(scratch.path() / "clave" / "inside");

  const Result<void> replaced = files.replace_file(scratch.path() / "clave", bytes_of("value"));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
  EXPECT_TRUE(fs::is_directory(scratch.path() / "clave" / "inside"));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});

  const Result<void> nowhere =
      files.replace_file(scratch.path() / "no-dir" / "clave", bytes_of("value"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});
}

TEST(Win32FileSystemTest, KeysDifferingOnlyInLetterCaseShareOneEntry) {
  ScratchFolder scratch;
  Win32FileSystem files;
  ASSERT_TRUE(files.replace_file(scratch.path() / "CLAVE", bytes_of("mayúsculas")));
  ASSERT_TRUE(files.replace_file(scratch.path() / "clave", bytes_of("minúsculas")));
  EXPECT_EQ(*files.read_file(scratch.path() / "Clave").value(), bytes_of("minúsculas"));
  EXPECT_EQ(names_in(scratch.path()).size(), 1u);
}

TEST(Win32FileSystemTest, ListsPlainFilesOnlyAndRemovesQuietly) {
  ScratchFolder folder;
  Win32FileSystem files;
  write_text(folder.path() / "uno", "1");
  write_text(folder.path() / ".clave.0123456789abcdef.tmp", "2");
  fs::create_directory(folder.path() / "carpeta");

  const Result<std::vector<std::string>> names = files.list_files(folder.path());
  ASSERT_TRUE(names.ok()) << names.error();
  std::vector<std::string> sorted = names.value();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{".clave.0123456789abcdef.tmp", "uno"}));
  EXPECT_TRUE(files.list_files(folder.path() / "nunca").value().empty());

  ASSERT_TRUE(files.remove_file(folder.path() / "uno").ok());
  ASSERT_TRUE(files.remove_file(folder.path() / "uno").ok());
  EXPECT_FALSE(fs::exists(folder.path() / "uno"));
  EXPECT_FALSE(files.remove_file(folder.path() / "carpeta").ok());
}

}  // namespace
}  // namespace quorvia::platform
