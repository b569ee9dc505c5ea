#include "platform/windows/win32_file_system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  // The random number keeps tests that run at the same time in separate folders. A folder that
  // cannot be created throws, which fails the test at its start.
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("quorvia-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    // With an error code to fill, remove_all() does not throw when a file cannot be deleted; an
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Goes by the string's length, so zero bytes inside it are kept.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Binary mode keeps a byte of value 10 from being written as 13 and 10. The unnamed stream is
// closed at the end of the statement, so the file is complete and free when the function returns.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Lists directories and names starting with "." as well, so nothing left in the folder is
// overlooked.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(Win32FileSystemTest, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  ScratchFolder scratch;
  Win32FileSystem files;
  // Only the scratch folder exists: creating c and then b fails, a succeeds, and b and c are made
  // on the way back.
  const fs::path nested = scratch.path() / "a" / "b" / "c";
  ASSERT_TRUE(files.create_directories(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(files.create_directories(nested));
}

TEST(Win32FileSystemTest, AFileInTheWayOfADirectoryIsAnOsError) {
  ScratchFolder scratch;
  Win32FileSystem files;
  write_text(scratch.path() / "taken", "x");
  // The file blocks the path in two places: as the directory asked for, and as the parent of one.
  for (const fs::path& dir : {scratch.path() / "taken", scratch.path() / "taken" / "below"}) {
    const Result<void> made = files.create_directories(dir);
    ASSERT_FALSE(made) << dir;
    EXPECT_TRUE(made.error().ends_with(")")) << made.error();
    EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
  }
}

TEST(Win32FileSystemTest, AnExistingFolderHasFreeSpaceAndAMissingOneIsAnOsError) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const Result<std::uint64_t> space = files.available_space(scratch.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space.value(), 0u);
  const Result<std::uint64_t> missing = files.available_space(scratch.path() / "falta");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(" (os error "), std::string::npos) << missing.error();
}

TEST(Win32FileSystemTest, ReadsWholeFilesAndTellsAMissingOneApart) {
  ScratchFolder scratch;
  Win32FileSystem files;
  // This makes 204807 bytes, not a multiple of any usual block size, so the end of the file falls
  // inside a block.
  const std::string large(200 * 1024 + 7, 'q');
  write_text(scratch.path() / "large", large);
  write_text(scratch.path() / "empty", "");

  const auto read = files.read_file(scratch.path() / "large");
  ASSERT_TRUE(read && read.value());
  EXPECT_EQ(*read.value(), bytes_of(large));

  // An empty file is present with no bytes, which must stay distinct from a missing file with no
  // value at all.
  const auto empty = files.read_file(scratch.path() / "empty");
  ASSERT_TRUE(empty && empty.value());
  EXPECT_TRUE(empty.value()->empty());

  // Windows has separate error codes for a missing file and a missing folder on the way to it;
  // both must read as absent.
  for (const fs::path& missing : {scratch.path() / "never", scratch.path() / "no-dir" / "never"}) {
    const auto absent = files.read_file(missing);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent.value().has_value()) << missing;
  }
}

TEST(Win32FileSystemTest, ReadingADirectoryIsAnOsError) {
  ScratchFolder scratch;
  Win32FileSystem files;
  // CreateFileW refuses to open a directory without FILE_FLAG_BACKUP_SEMANTICS, and that refusal
  // must not pass for a missing file.
  const auto read = files.read_file(scratch.path());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(" (os error "), std::string::npos) << read.error();
}

TEST(Win32FileSystemTest, ReplacesTheWholeContentAndLeavesNoTemporaryFileBehind) {
  ScratchFolder scratch;
  Win32FileSystem files;
  const fs::path entry = scratch.path() / "clave";
  ASSERT_TRUE(files.replace_file(entry, bytes_of("a long first value")));
  // The second value is shorter on purpose: overwriting in place without cutting the file would
  // leave "shortg first value".
  ASSERT_TRUE(files.replace_file(entry, bytes_of("short")));
  EXPECT_EQ(*files.read_file(entry).value(), bytes_of("short"));
  // Empty content writes no bytes, yet the entry must become an empty file and not disappear.
  ASSERT_TRUE(files.replace_file(entry, Bytes{}));
  EXPECT_TRUE(files.read_file(entry).value()->empty());
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});
}

TEST(Win32FileSystemTest, AFailedReplacementKeepsTheEntryAndLeavesNoTemporaryFile) {
  ScratchFolder scratch;
  Win32FileSystem files;
  // A directory where the entry should be: the move over it fails after the data was written.
  fs::create_directories(scratch.path() / "clave" / "inside");

  // The temporary file can be created and written here, so this reaches the last step, and the
  // clean-up falls to the replacement's destructor.
  const Result<void> replaced = files.replace_file(scratch.path() / "clave", bytes_of("value"));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
  EXPECT_TRUE(fs::is_directory(scratch.path() / "clave" / "inside"));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});

  // This one fails at the first step: the temporary file belongs in the same missing folder, and
  // replacing does not create folders.
  const Result<void> nowhere =
      files.replace_file(scratch.path() / "no-dir" / "clave", bytes_of("value"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});
}

// Holds where the file system ignores letter case, as NTFS does by default.
TEST(Win32FileSystemTest, KeysDifferingOnlyInLetterCaseShareOneEntry) {
  ScratchFolder scratch;
  Win32FileSystem files;
  ASSERT_TRUE(files.replace_file(scratch.path() / "CLAVE", bytes_of("mayúsculas")));
  ASSERT_TRUE(files.replace_file(scratch.path() / "clave", bytes_of("minúsculas")));
  EXPECT_EQ(*files.read_file(scratch.path() / "Clave").value(), bytes_of("minúsculas"));
  // Only the count is checked, so the test does not depend on which spelling the entry keeps.
  EXPECT_EQ(names_in(scratch.path()).size(), 1u);
}

TEST(Win32FileSystemTest, ListsPlainFilesOnlyAndRemovesQuietly) {
  ScratchFolder folder;
  Win32FileSystem files;
  write_text(folder.path() / "uno", "1");
  // This name has the shape of a temporary file: list_files() returns it like any other plain file
  // and leaves out only the directory.
  write_text(folder.path() / ".clave.0123456789abcdef.tmp", "2");
  fs::create_directory(folder.path() / "carpeta");

  const Result<std::vector<std::string>> names = files.list_files(folder.path());
  ASSERT_TRUE(names.ok()) << names.error();
  std::vector<std::string> sorted = names.value();
  // The order in which Windows lists a folder depends on the file system.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{".clave.0123456789abcdef.tmp", "uno"}));
  EXPECT_TRUE(files.list_files(folder.path() / "nunca").value().empty());

  ASSERT_TRUE(files.remove_file(folder.path() / "uno").ok());
  ASSERT_TRUE(files.remove_file(folder.path() / "uno").ok());
  EXPECT_FALSE(fs::exists(folder.path() / "uno"));
  // DeleteFileW does not remove directories, and its error is not one of the two that mean
  // absence.
  EXPECT_FALSE(files.remove_file(folder.path() / "carpeta").ok());
}

// Values of many megabytes come in pieces: one replacement takes them all, may be read back
// before it is done (a secret's value), and lands on the key named only at the end.
TEST(Win32FileSystemTest, AReplacementWrittenInPiecesLandsOnTheEntryGivenAtCommit) {
  ScratchFolder scratch;
  Win32FileSystem files;
  write_text(scratch.path() / "clave", "valor anterior, más largo que el nuevo");
  Bytes expected;
  // Begun under one name and committed to another, to show that the first only names the temporary
  // file.
  auto replacement = files.begin_replacement(scratch.path() / "valor-pendiente");
  ASSERT_TRUE(replacement) << replacement.error();
  // The empty piece must change nothing, and the pieces after the first are written after a read
  // back has moved the file position.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{70000}, std::size_t{0}, std::size_t{3}}) {
    Bytes piece(size);
    // Adding the size makes the pieces differ: the one-byte piece is 1, the three-byte piece 3,
    // 10, 17. A lost or misplaced piece therefore shows.
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(i * 7 + size);
    ASSERT_TRUE(replacement.value()->write(piece));
    expected.insert(expected.end(), piece.begin(), piece.end());
    // If written() left the position at the start, the next piece would overwrite the first.
    const Result<Bytes> so_far = replacement.value()->written();
    ASSERT_TRUE(so_far) << so_far.error();
    EXPECT_EQ(so_far.value(), expected);
  }
  EXPECT_EQ(*files.read_file(scratch.path() / "clave").value(),
            bytes_of("valor anterior, más largo que el nuevo"));

  ASSERT_TRUE(replacement.value()->commit(scratch.path() / "clave"));
  EXPECT_EQ(*files.read_file(scratch.path() / "clave").value(), expected);
  // Destroying a committed replacement must delete nothing, as commit() has cleared its path.
  replacement.value().reset();
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});
}

TEST(Win32FileSystemTest, AReplacementDroppedUncommittedChangesNothing) {
  ScratchFolder scratch;
  Win32FileSystem files;
  write_text(scratch.path() / "clave", "valor anterior");
  {
    auto replacement = files.begin_replacement(scratch.path() / "clave");
    ASSERT_TRUE(replacement) << replacement.error();
    // The replacement is destroyed at the end of this block without a commit, which closes and
    // deletes its temporary file.
    ASSERT_TRUE(replacement.value()->write(Bytes(100000, 'n')));
  }
  EXPECT_EQ(*files.read_file(scratch.path() / "clave").value(), bytes_of("valor anterior"));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"clave"});

  const auto nowhere = files.begin_replacement(scratch.path() / "no-dir" / "clave");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find(" (os error "), std::string::npos) << nowhere.error();
}

TEST(Win32FileSystemTest, ReadsAFileInPieces) {
  ScratchFolder scratch;
  Win32FileSystem files;
  std::string content(200 * 1024 + 7, '\0');
  // The pattern's length of 251 does not divide a piece of 65536 bytes: byte 0 holds 0 but byte
  // 65536 holds 25, so a piece repeated or out of order would show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  write_text(scratch.path() / "grande", content);

  auto opened = files.open_for_reading(scratch.path() / "grande");
  ASSERT_TRUE(opened && opened.value()) << (opened ? "absent" : opened.error());
  FileReader& reader = **opened.value();
  EXPECT_EQ(reader.size(), content.size());
  Bytes read_back;
  // The 204807 bytes arrive as three pieces of 65536 and one of 8199, then a read of 0 ends the
  // loop.
  std::vector<std::uint8_t> piece(64 * 1024);
  for (;;) {
    const Result<std::size_t> read = reader.read(piece);
    ASSERT_TRUE(read) << read.error();
    if (read.value() == 0) break;
    // Only the first read.value() bytes are new; after a short read the rest still holds the
    // previous piece.
    read_back.insert(read_back.end(), piece.begin(), piece.begin() + read.value());
  }
  EXPECT_EQ(read_back, bytes_of(content));

  // A media answer's stretch: back to any offset, nothing past the end.
  ASSERT_TRUE(reader.skip_to(70000));
  std::vector<std::uint8_t> three(3);
  ASSERT_EQ(reader.read(three).value(), 3u);
  EXPECT_EQ(Bytes(three.begin(), three.end()), bytes_of(content.substr(70000, 3)));
  // One byte is left, so a request for three is answered with a count of 1 and not with an error.
  ASSERT_TRUE(reader.skip_to(content.size() - 1));
  ASSERT_EQ(reader.read(three).value(), 1u);
  EXPECT_EQ(three[0], static_cast<std::uint8_t>(content.back()));
  // Moving beyond the end is allowed, and the read that follows finds nothing.
  ASSERT_TRUE(reader.skip_to(content.size() + 10));
  EXPECT_EQ(reader.read(three).value(), 0u);

  const auto absent = files.open_for_reading(scratch.path() / "never");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent.value().has_value());
  const auto directory = files.open_for_reading(scratch.path());
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().find(" (os error "), std::string::npos) << directory.error();
}

}  // namespace
}  // namespace quorvia::platform
