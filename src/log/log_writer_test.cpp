/*
 * Checks that lines handed to the log reach the in-memory file in order, that lines which cannot
 * be kept are counted in a notice, and that secrets stay out. Appends run on the writer's own
 * thread, so the first two tests steer it through the fake disk's before_append hook instead of
 * relying on timing. Each test ends the writer's life in an inner scope before it looks at the
 * file, and a fixed clock makes the time stamps predictable.
 */
#include "log/log_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>

#include "log/log.hpp"
#include "testing/fakes.hpp"

namespace quorvia::log {
namespace {

const std::filesystem::path kFolder = "/state/com.quorvia.windows/logs";
const std::filesystem::path kFile = kFolder / "quorvia.log";

// 20440 days after the epoch, which is 2025-12-18T00:00Z; the same value on each call lets a test
// compare whole lines.
TimePoint fixed_time() { return TimePoint{} + std::chrono::hours(24 * 365 * 56); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Holds the writer's first append until opened, as a slow disk would.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a wait that begins after open() return at once, and open_ is not set
    // back, so later appends pass too.
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(LogWriter, AFloodDropsWhatDoesNotFitAndSaysHowManyInOneLine) {
  fakes::MemoryFileSystem disk;
  fakes::StringSink failures;
  // The writer's thread opens `writing` once an append begins; `gate` then holds that append until
  // the test opens it.
  Gate writing, gate;
  disk.before_append = [&] {
    writing.open();
    gate.wait();
  };
  constexpr int kLines = 100000;
  {
    LogWriter writer(disk, kFolder, fixed_time, failures, RotatingLogFile::kFileBytes, 4096);
    ASSERT_TRUE(writer.write("flood 0\n"));
    writing.wait();  // the writer is stuck on its first line
    int queued = 1;
    for (int n = 1; n < kLines; ++n) {
      if (writer.write("flood " + std::to_string(n) + "\n")) ++queued;
    }
    // With the writer held, the queue fills up and further writes answer false; queued starts at 1
    // for the line already accepted.
    EXPECT_LT(queued, 1000);
    // The held append can go on only after this, so it comes before the writer is destroyed.
    gate.open();
  }
  const std::string log = text_of(disk.files.at(kFile));
  int written = 0;
  for (std::size_t at = log.find("flood "); at != std::string::npos;
       at = log.find("flood ", at + 1)) {
    ++written;
  }
  const std::regex dropped_line(
      "[0-9T:.Z-]+ host warn (\\d+) lines of the log were dropped: [^\\n]*\\n");
  std::smatch dropped;
  ASSERT_TRUE(std::regex_search(log, dropped, dropped_line)) << log.substr(0, 2000);
  EXPECT_EQ(dropped.suffix().length(), 0) << "said after the lines that came before";
  // No line vanishes uncounted: 400 lines in the file would need a notice of 99600.
  EXPECT_EQ(written + std::stoi(dropped[1]), kLines);
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), dropped_line),
                          std::sregex_iterator()),
            1);
  EXPECT_EQ(failures.text, "");
}

TEST(LogWriter, AFullDiskStopsTheLogOnlyAndItResumesWithTheCountLost) {
  fakes::MemoryFileSystem disk;
  fakes::StringSink failures;
  disk.append_error = "No space left on device (os error 28)";
  std::mutex mutex;
  std::condition_variable attempted;
  int attempts = 0;
  // The disk frees up on the writer's thread, as the next append begins: the first append has
  // met the full disk by then whatever the threads' timing.
  disk.before_append = [&] {
    const std::lock_guard lock(mutex);
    if (++attempts > 1) disk.append_error.reset();
    attempted.notify_all();
  };
  {
    LogWriter writer(disk, kFolder, fixed_time, failures);
    ASSERT_TRUE(writer.write("lost\n"));
    {
      std::unique_lock lock(mutex);
      // Waiting for the first attempt keeps "kept" out of the batch that fails; otherwise both
      // lines could be lost and the notice would count 2.
      attempted.wait(lock, [&] { return attempts > 0; });
    }
    ASSERT_TRUE(writer.write("kept\n"));
  }
  EXPECT_EQ(failures.text,
            "The log cannot be written in /state/com.quorvia.windows/logs: No space left on "
            "device (os error 28)\n");
  const std::string log = text_of(disk.files.at(kFile));
  EXPECT_TRUE(std::regex_match(
      log, std::regex("[0-9T:.Z-]+ host warn 1 lines of the log were lost: [^\\n]*\\nkept\\n")))
      << log;
}

TEST(Log, TeesTheHostsLinesAndNeverWritesASecret) {
  fakes::MemoryFileSystem disk;
  fakes::StringSink standard_error;
  {
    Log log(standard_error, std::make_unique<LogWriter>(disk, kFolder, fixed_time, standard_error),
            fixed_time);
    log.keep_secret("tok-5f1c2a9e");
    log.note(Level::info, "Quorvia 0.1.0 starts");
    // The line feed stays as it is on standard error but becomes a backslash and an n in the file,
    // where an entry takes one line.
    log.host(Level::warn, "The page's web process ended unexpectedly:\nthe page is loaded again");
    log.page(Level::error, "GET /devices/me Authorization: Bearer tok-5f1c2a9e",
             TimePoint{} + std::chrono::milliseconds(1234));
    log.page(Level::log, "token=tok-5f1c2a9e");
    log.page_dropped(98000);
  }
  EXPECT_EQ(standard_error.text,
            "The page's web process ended unexpectedly:\nthe page is loaded again\n");
  const std::string day = iso_time(fixed_time());
  EXPECT_EQ(text_of(disk.files.at(kFile)),
            day + " host info Quorvia 0.1.0 starts\n" + day +
                " host warn The page's web process ended unexpectedly:\\nthe page is loaded "
                "again\n"
                "1970-01-01T00:00:01.234Z page error GET /devices/me Authorization: Bearer "
                "[redacted]\n" +
                day + " page log token=[redacted]\n" + day +
                " page warn 98000 console lines of the page were dropped: too many at once\n");
}

}  // namespace
}  // namespace quorvia::log
