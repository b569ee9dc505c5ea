/*
 * Checks the two text parsers on literal strings, then the walk over processes on directory trees
 * that FakeProc lays out like /proc. A walk test writes its entries first and then calls
 * web_process_memory with the tree's root and the pid to start from. The last test instead forks a
 * real child and looks for it in the system's own /proc.
 */
#include "platform/linux/web_process_memory.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvia::platform {
namespace {

TEST(WebProcessMemoryTest, ReadsTheNameAndParentOfAProcess) {
  struct Case {
    std::string stat;
    std::optional<std::string> name;
    long parent = 0;
  };
  // The name runs from the first '(' to the last ')', so "(a (b) c)" gives "a (b) c". The parent
  // ends at the next space or at the end of the text, as in "S 0", and has to be a number
  // throughout: "12x" is refused, not read as 12.
  const std::vector<Case> cases = {
      {"4321 (WebKitWebProces) S 4300 4300 17 0 -1 4194560 9 0 0", "WebKitWebProces", 4300},
      {"7 (a (b) c) R 1 7 7 0", "a (b) c", 1},
      {"8 () S 2 8", "", 2},
      {"9 (bwrap) S 0", "bwrap", 0},
      {"10 (x) S", std::nullopt},
      {"10 (x) S -", std::nullopt},
      {"10 (x) S 12x 3", std::nullopt},
      {"10 x) S 4 5", std::nullopt},
      {"10 (x S 4 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ProcessStat> parsed = parse_process_stat(c.stat);
    // A mismatch ends the test here, so both optionals hold a value by the time `*c.name` is read.
    ASSERT_EQ(parsed.has_value(), c.name.has_value()) << c.stat;
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, *c.name) << c.stat;
    EXPECT_EQ(parsed->parent, c.parent) << c.stat;
  }
}

TEST(WebProcessMemoryTest, ReadsTheProportionalSetSizeInBytes) {
  // "Pss_Anon:" does not start with "Pss:", so its line is passed over, and a last line without a
  // newline is still read. 201234 kB comes out as 206063616 bytes. The minus sign and the
  // twenty-digit number both fail in std::from_chars, since the value is an unsigned 64-bit one.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"55d0-7ffd ---p 00000000 00:00 0  [rollup]\nRss:  250000 kB\nPss:  201234 kB\n"
       "Pss_Anon:  150000 kB\n",
       201234ull * 1024},
      {"Pss: 0 kB\n", 0},
      {"Pss_Anon: 5 kB\nPss: 7 kB", 7 * 1024},
      {"Rss: 5 kB\n", std::nullopt},
      {"Pss: kB\n", std::nullopt},
      {"Pss: 12 MB\n", std::nullopt},
      {"Pss: -3 kB\n", std::nullopt},
      {"Pss: 99999999999999999999 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_pss_bytes(text), expected) << text;
}

// A /proc of the test's own: processes with a stat and, where given, a smaps_rollup.
class FakeProc {
 public:
  // The pid and the test's name keep test processes running side by side out of each other's
  // directories. The name comes from the running test, so a FakeProc can be built only inside one.
  FakeProc() {
    root_ = std::filesystem::temp_directory_path() /
            ("quorvia-proc-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed under the same pid may have left entries, which would join this test's
    // tree.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    write("self/stat", "1 (self) S 0");  // not a process entry
  }
  ~FakeProc() { std::filesystem::remove_all(root_); }

  void process(long pid, long parent, const std::string& name,
               std::optional<std::string> rollup = std::nullopt) {
    write(std::to_string(pid) + "/stat",
          std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " 1 1 0");
    // Without a rollup the file is absent, so opening it fails with ENOENT and the walk takes the
    // process for an ended one.
    if (rollup) write(std::to_string(pid) + "/smaps_rollup", *rollup);
  }
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the walk reads it.
    std::ofstream(root_ / relative) << text;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

std::string pss(std::uint64_t kib) { return "Rss: 1 kB\nPss: " + std::to_string(kib) + " kB\n"; }

TEST(WebProcessMemoryTest, SumsTheWebProcessesDescendedFromThePlayer) {
  FakeProc proc;
  proc.process(100, 1, "quorvia", pss(900'000));
  proc.process(101, 100, "WebKitNetworkPr", pss(60'000));
  proc.process(102, 100, "WebKitWebProces", pss(200'000));
  // Behind a sandbox, the web process is the sandbox's child.
  proc.process(103, 100, "bwrap", pss(1'000));
  proc.process(104, 103, "WebKitWebProces", pss(50'000));
  // Another program's engine.
  proc.process(200, 1, "epiphany");
  proc.process(201, 200, "WebKitWebProces", pss(700'000));
  // From 100 the walk reaches 101, 102 and 103, then 104 through 103. The sandbox is walked
  // through but its own 1000 kB are not added, nor is the network process. 201 hangs under 200,
  // which is no descendant of 100, so the sum is 200000 + 50000 kB.
  const Result<WebProcessMemory> memory = web_process_memory(proc.root(), 100);
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_EQ(memory.value().pss_bytes, 250'000ull * 1024);
  EXPECT_EQ(memory.value().processes, 2);
  EXPECT_EQ(memory.value().problem, std::nullopt);
}

TEST(WebProcessMemoryTest, AnEndedOrUnreadableProcessCountsForNothingAndTheDamagedOneIsNamed) {
  FakeProc proc;
  proc.process(100, 1, "quorvia");
  proc.process(102, 100, "WebKitWebProces", pss(200'000));
  proc.process(103, 100, "WebKitWebProces");      // ended: no rollup left
  proc.process(104, 100, "WebKitWebProces", "");  // ended while read
  proc.process(105, 100, "WebKitWebProces", "Rss: 5 kB\n");
  proc.process(106, 100, "WebKitWebProces", pss(1'000));
  // Neither this stat nor the empty one parses, so 107 and 108 get no parent and 109 cannot be
  // reached from 100.
  proc.write("107/stat", "garbage");
  proc.write("108/stat", "");
  proc.process(109, 107, "WebKitWebProces", pss(3'000));  // under an unreadable entry
  const Result<WebProcessMemory> memory = web_process_memory(proc.root(), 100);
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_EQ(memory.value().pss_bytes, 201'000ull * 1024);
  EXPECT_EQ(memory.value().processes, 2);
  // Only the first problem met is kept, and directory order is not fixed; 105 is the sole damaged
  // entry here, so the expected text does not depend on that order.
  EXPECT_EQ(memory.value().problem,
            (proc.root() / "105" / "smaps_rollup").string() + " holds no Pss line");
}

TEST(WebProcessMemoryTest, EntriesThatLoopEndTheWalk) {
  FakeProc proc;
  // The parents form the ring 100, 101, 102 and back to 100. The root counts as seen from the
  // start, so the walk drops it when 102 leads there, and each web process is added once: 10 + 20
  // kB.
  proc.process(100, 102, "quorvia");
  proc.process(101, 100, "WebKitWebProces", pss(10));
  proc.process(102, 101, "WebKitWebProces", pss(20));
  const Result<WebProcessMemory> memory = web_process_memory(proc.root(), 100);
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_EQ(memory.value().pss_bytes, 30ull * 1024);
}

TEST(WebProcessMemoryTest, NoProcFileSystemIsAnError) {
  const Result<WebProcessMemory> memory =
      web_process_memory("/nonexistent-quorvia-proc", ::getpid());
  ASSERT_FALSE(memory.ok());
  // Only the start of the message is compared, as the rest is the system's own wording.
  EXPECT_NE(memory.error().find("cannot list /nonexistent-quorvia-proc"), std::string::npos);
}

TEST(WebProcessMemoryTest, FindsAChildNamedAsTheEngineNamesItsWebProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The engine's full name; the kernel keeps its first 15 characters.
    ::prctl(PR_SET_NAME, "WebKitWebProcess");
    // Written after the renaming, this byte tells the parent that the new name is in place.
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    // The child has to stay alive while its entry is read, and must not return into the test
    // runner it was forked from.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has its new name. The parent has already closed its copy of the write
  // end, so a child that dies early gives end of file and a failed assertion, not an endless wait.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const Result<WebProcessMemory> memory = web_process_memory("/proc", ::getpid());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The results are checked only after the child is killed and reaped, so a failure here leaves no
  // process behind.
  ASSERT_TRUE(memory.ok()) << memory.error();
  EXPECT_EQ(memory.value().processes, 1);
  EXPECT_GT(memory.value().pss_bytes, 0u);
  EXPECT_EQ(memory.value().problem, std::nullopt);
}

}  // namespace
}  // namespace quorvia::platform
