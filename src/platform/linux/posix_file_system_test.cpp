/*
 * Runs PosixFileSystem against a real temporary directory, checking results through separate
 * standard library reads so that an error in the class cannot hide itself. The fixture makes a
 * fresh directory for each test and deletes it afterwards. Write failures and sudden deaths are
 * produced in forked children under a file size limit, while the parent inspects what they left on
 * disk. Two of the tests put the store's own classes on top, to check recovery after a killed
 * writer.
 */
#include "platform/linux/posix_file_system.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "store/content_store.hpp"
#include "store/partial_media.hpp"
#include "store/store_directory.hpp"
#include "store/temporary_file_name.hpp"
#include "testing/fakes.hpp"

namespace quorvia::platform {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct PosixFileSystemTest : testing::Test {
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so the pattern must be a writable string, and
    // it holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorvia-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file that cannot be opened reads as empty here, so a test that must tell absent from empty
  // needs another check.
  Bytes disk_content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Lists hidden entries too, which lets a test notice a temporary file left behind.
  std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir;
  PosixFileSystem files;
};

TEST_F(PosixFileSystemTest, ReplacedContentReadsBackExactly) {
  Bytes binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<std::uint8_t>(i));
  // The contents cover all 256 byte values, including zero and line ends, a short text, an empty
  // file and one larger than 64 KiB. Each round replaces the entry of the round before.
  for (const Bytes& content : {binary, bytes_of("corto"), Bytes{}, Bytes(300000, 0xA5)}) {
    ASSERT_TRUE(files.replace_file(dir / "clave", content).ok());
    EXPECT_EQ(disk_content(dir / "clave"), content);
    const Result<std::optional<Bytes>> read = files.read_file(dir / "clave");
    ASSERT_TRUE(read.ok()) << read.error();
    // For the empty content this expects an optional that holds no bytes, which differs from the
    // nullopt of an absent file.
    EXPECT_EQ(read.value(), content);
  }
  EXPECT_EQ(names_in(dir), std::set<std::string>{"clave"});
}

// A media answer reads a stretch of a stored file: the reader starts where it was sent, also
// back from further on, and reads nothing past the end. It keeps the file it opened even when
// the entry is replaced meanwhile.
TEST_F(PosixFileSystemTest, AReaderSkipsToAnyOffsetOfTheFileItOpened) {
  ASSERT_TRUE(files.replace_file(dir / "clave", bytes_of("0123456789")).ok());
  auto opened = files.open_for_reading(dir / "clave");
  ASSERT_TRUE(opened && opened.value()) << (opened ? "absent" : opened.error());
  FileReader& reader = **opened.value();
  // The rename gives the name to a new file, while the open descriptor keeps the old one alive;
  // the digits read below prove it.
  ASSERT_TRUE(files.replace_file(dir / "clave", bytes_of("new")).ok());

  // Shrinks the piece to the count read, so a short read shows up as shorter content and not as
  // trailing zeros.
  const auto read_from = [&](std::uint64_t offset, std::size_t count) {
    EXPECT_TRUE(reader.skip_to(offset).ok());
    Bytes piece(count);
    const Result<std::size_t> read = reader.read(piece);
    EXPECT_TRUE(read.ok()) << read.error();
    piece.resize(read.ok() ? read.value() : 0);
    return piece;
  };
  EXPECT_EQ(read_from(6, 3), bytes_of("678"));
  // Goes back: the previous read ended at offset 9, and this one starts at 2.
  EXPECT_EQ(read_from(2, 2), bytes_of("23"));
  // Two of the five bytes asked for exist, at offsets 8 and 9.
  EXPECT_EQ(read_from(8, 5), bytes_of("89"));
  EXPECT_EQ(read_from(10, 4), Bytes{});
  // Skipping far past the end succeeds, and it is the read that finds nothing.
  EXPECT_EQ(read_from(1000, 4), Bytes{});
}

TEST_F(PosixFileSystemTest, AbsentFileReadsAsNullopt) {
  const Result<std::optional<Bytes>> read = files.read_file(dir / "nunca");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), std::nullopt);
}

TEST_F(PosixFileSystemTest, ReplacementKeepsThePermissionsOfTheEntry) {
  ASSERT_TRUE(files.replace_file(dir / "clave", bytes_of("uno")).ok());
  // Without the mode being copied on commit, the new file would have the mode of a freshly created
  // temporary file.
  ASSERT_EQ(::chmod((dir / "clave").c_str(), 0640), 0);
  ASSERT_TRUE(files.replace_file(dir / "clave", bytes_of("dos")).ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "clave").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(PosixFileSystemTest, CreatesNestedDirectoriesAndAcceptsExistingOnes) {
  const fs::path nested = dir / "a" / "b" / "content-cache";
  ASSERT_TRUE(files.create_directories(nested).ok());
  // The second call finds the directories in place and must succeed too.
  ASSERT_TRUE(files.create_directories(nested).ok());
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST_F(PosixFileSystemTest, FailuresAnswerTheSystemTextWithItsCode) {
  ASSERT_TRUE(files.replace_file(dir / "archivo", bytes_of("x")).ok());
  ASSERT_TRUE(files.create_directories(dir / "carpeta").ok());

  // A directory can be opened for reading; it is the read itself that fails.
  const Result<std::optional<Bytes>> read_dir = files.read_file(dir / "carpeta");
  ASSERT_FALSE(read_dir.ok());
  EXPECT_EQ(read_dir.error(), "Is a directory (os error 21)");

  // A regular file in the middle of the path gives ENOTDIR, which must not pass for an absent
  // file.
  const Result<std::optional<Bytes>> under_file = files.read_file(dir / "archivo" / "x");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");

  const Result<void> over_file = files.create_directories(dir / "archivo");
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error(), "File exists (os error 17)");

  // Fails at the start, because the temporary file would have to be created in the missing
  // directory.
  const Result<void> into_missing = files.replace_file(dir / "falta" / "clave", bytes_of("x"));
  ASSERT_FALSE(into_missing.ok());
  EXPECT_EQ(into_missing.error(), "No such file or directory (os error 2)");

  // The temporary file is written in full and only the rename over the directory fails, so this
  // case also exercises the removal of the temporary file.
  const Result<void> over_dir = files.replace_file(dir / "carpeta", bytes_of("x"));
  ASSERT_FALSE(over_dir.ok());
  EXPECT_EQ(over_dir.error(), "Is a directory (os error 21)");

  const Result<std::uint64_t> space_of_missing = files.available_space(dir / "falta");
  ASSERT_FALSE(space_of_missing.ok());
  EXPECT_EQ(space_of_missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(files.available_space(dir).ok());

  // None of the failures above may leave a temporary file or a half-made entry.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"archivo", "carpeta"}));
}

// A real failed write: in a child limited to a small file size the write fails with EFBIG part
// way through; the entry must keep its old content and no temporary file may remain.
TEST_F(PosixFileSystemTest, FailedWriteKeepsThePreviousValue) {
  const Bytes old_value = bytes_of("valor anterior");
  ASSERT_TRUE(files.replace_file(dir / "clave", old_value).ok());

  // The child has its own copy of memory, so its result has to come back through a pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must end with _exit(): returning from the test would run TearDown and delete the
  // directory the parent still examines.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The limit holds for the child alone. Ignoring SIGXFSZ turns the signal's default of ending
    // the process into an EFBIG error from write(), which the code under test can report.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    // Of the 65536 bytes the first 4096 fit, so the failure comes after part of the temporary file
    // has been written.
    const Result<void> written = files.replace_file(dir / "clave", Bytes(64 * 1024, 'n'));
    const std::string text = written.ok() ? "ok" : written.error();
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The loop below ends when no write end is open any more, which is why the parent closes its own
  // first; the child's closes as it exits.
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_EQ(answer, "File too large (os error 27)");
  // The old value survives because the write went to the temporary file and the rename was never
  // reached.
  EXPECT_EQ(disk_content(dir / "clave"), old_value);
  EXPECT_EQ(names_in(dir), std::set<std::string>{"clave"});
}

TEST_F(PosixFileSystemTest, ListsRegularFilesOnlyAndRemovesQuietly) {
  ASSERT_TRUE(files.replace_file(dir / "uno", bytes_of("1")).ok());
  ASSERT_TRUE(files.replace_file(dir / ".oculto", bytes_of("2")).ok());
  fs::create_directory(dir / "carpeta");
  // The link points at a regular file, so it would be listed if links were followed.
  fs::create_symlink(dir / "uno", dir / "enlace");

  const Result<std::vector<std::string>> names = files.list_files(dir);
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(std::set<std::string>(names.value().begin(), names.value().end()),
            (std::set<std::string>{"uno", ".oculto"}));
  // A missing directory answers an empty list and no error.
  EXPECT_TRUE(files.list_files(dir / "nunca").value().empty());

  ASSERT_TRUE(files.remove_file(dir / "uno").ok());
  // The repeated removal finds nothing and still succeeds.
  ASSERT_TRUE(files.remove_file(dir / "uno").ok());
  EXPECT_EQ(names_in(dir), (std::set<std::string>{".oculto", "carpeta", "enlace"}));
  // Removing is for files: unlink() refuses a directory, which stays in place.
  EXPECT_EQ(files.remove_file(dir / "carpeta").error(), "Is a directory (os error 21)");
}

// A process killed in the middle of a replacement leaves its temporary file; the next process
// that uses the store removes it and keeps everything else.
TEST_F(PosixFileSystemTest, NextProcessRemovesWhatAKilledWriterLeft) {
  const fs::path store_dir = dir / "com.quorvia.windows" / "content-cache";
  ASSERT_TRUE(files.create_directories(store_dir).ok());
  ASSERT_TRUE(files.replace_file(store_dir / "clave", bytes_of("valor anterior")).ok());
  // Looks much like a temporary file but must survive the cleaning, which therefore cannot go by
  // the leading dot or the ending alone.
  ASSERT_TRUE(files.replace_file(store_dir / ".clave.tmp", bytes_of("no es de la tienda")).ok());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGKILL leaves no chance for destructors to run, so the temporary file that a failed write
  // would remove stays on disk.
  if (child == 0) {
    // Dies the moment the write passes 4 KiB, as a power cut would cut it.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    (void)files.replace_file(store_dir / "clave", Bytes(64 * 1024, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure the child died from a signal and did not reach its _exit(0), in which case the rest
  // would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  std::set<std::string> leftovers;
  for (const std::string& name : names_in(store_dir)) {
    if (store::is_temporary_file_name(name)) leftovers.insert(name);
  }
  ASSERT_EQ(leftovers.size(), 1u);

  fakes::FixedFolders folders{dir};
  store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
  store::ContentStore content(directory);
  // The key has no file in the store; the load is there to make the new store object use the
  // directory, and the leftover must be gone after it.
  ASSERT_TRUE(content.load_from_disk("otra").ok());
  EXPECT_EQ(names_in(store_dir), (std::set<std::string>{"clave", ".clave.tmp"}));
  EXPECT_EQ(disk_content(store_dir / "clave"), bytes_of("valor anterior"));
}

TEST_F(PosixFileSystemTest, Md5OfTheReferenceTexts) {
  // RFC 1321's test suite, and a file longer than one read.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, md5] : cases) {
    ASSERT_TRUE(files.replace_file(dir / "f", bytes_of(text)).ok());
    EXPECT_EQ(files.md5_hex(dir / "f").value(), md5) << text;
  }
  std::string million(1000000, 'a');
  ASSERT_TRUE(files.replace_file(dir / "f", bytes_of(million)).ok());
  EXPECT_EQ(files.md5_hex(dir / "f").value(), "7707d6ae4e027c70eea2a935c2296f21");
  // A missing file has no digest and gives an error, where read_file would answer nullopt.
  EXPECT_FALSE(files.md5_hex(dir / "missing").ok());
}

TEST_F(PosixFileSystemTest, AppendsGrowAFileAndAMoveReplacesItsTarget) {
  EXPECT_EQ(files.file_size(dir / "p").value(), std::nullopt);
  // The first append creates the file, and each append answers the total length: 3, then 3 + 2 =
  // 5.
  EXPECT_EQ(files.append_to_file(dir / "p", bytes_of("abc")).value(), 3u);
  EXPECT_EQ(files.append_to_file(dir / "p", bytes_of("de")).value(), 5u);
  EXPECT_EQ(files.file_size(dir / "p").value(), std::optional<std::uint64_t>(5));
  ASSERT_TRUE(files.replace_file(dir / "e", bytes_of("anterior")).ok());
  // The target already holds other content, which the move must replace whole.
  ASSERT_TRUE(files.move_into_place(dir / "p", dir / "e").ok());
  EXPECT_EQ(disk_content(dir / "e"), bytes_of("abcde"));
  EXPECT_FALSE(fs::exists(dir / "p"));
  // The source went away with the first move, and a missing source is an error for this method.
  EXPECT_FALSE(files.move_into_place(dir / "p", dir / "e").ok());
  EXPECT_FALSE(files.file_size(dir).ok());
}

TEST_F(PosixFileSystemTest, AWriterKilledMidDownloadLeavesAPartialToResumeAndNoEntry) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path store_dir = dir / "com.quorvia.windows" / "content-cache";
  fakes::FixedFolders folders{dir};
  store::StoreDirectory directory({folders, files, "com.quorvia.windows"});
  store::PartialMedia partials(directory);
  // Begun in the parent, so the child and the later resumption work on the same partial download.
  ASSERT_TRUE(partials.begin(id, 64 * 1024, "\"etag\"").ok());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies the moment the file passes 20 KiB, in the middle of a piece.
    const rlimit limit{20 * 1024, 20 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    // The pieces at 0 and 8 KiB fit. The one at 16 KiB would reach 24 KiB and crosses the limit at
    // 20 KiB, so complete() is never reached.
    for (std::uint64_t at = 0; at < 64 * 1024; at += 8 * 1024) {
      (void)partials.append(id, at, Bytes(8 * 1024, 'm'));
    }
    (void)partials.complete(id);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // An entry under its final name would mean that an unfinished download could be served as whole.
  EXPECT_FALSE(fs::exists(store_dir / id));
  const auto state = partials.state(id);
  ASSERT_TRUE(state.ok() && state.value());
  EXPECT_LE(state.value()->size, 20u * 1024);
  // The two whole pieces, 16 KiB, must be there; how much of the third remains is left open up to
  // the limit.
  EXPECT_GE(state.value()->size, 16u * 1024);
  // It goes on from where the disk says it stopped.
  const std::uint64_t at = state.value()->size;
  // Appends exactly what is missing: with 20 KiB on disk, that is 44 KiB.
  ASSERT_TRUE(partials.append(id, at, Bytes(64 * 1024 - at, 'm')).ok());
  ASSERT_TRUE(partials.complete(id).ok());
  // The length and the content both match, so the resumed part neither overlaps the first nor
  // leaves a gap.
  EXPECT_EQ(disk_content(store_dir / id), Bytes(64 * 1024, 'm'));
}

}  // namespace
}  // namespace quorvia::platform
