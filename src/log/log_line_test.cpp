#include "log/log_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorvia::log {
namespace {

using namespace std::chrono;

TimePoint at(sys_days day, milliseconds time) { return TimePoint(day) + time; }

TEST(IsoTime, IsUtcWithMilliseconds) {
  EXPECT_EQ(iso_time(TimePoint{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time(at(2026y / March / 1, 8h + 15min + 2s + 42ms)), "2026-03-01T08:15:02.042Z");
  EXPECT_EQ(iso_time(at(2024y / February / 29, 23h + 59min + 59s + 999ms) + microseconds(999)),
            "2024-02-29T23:59:59.999Z");
}

struct LineCase {
  std::string message;
  std::string written;  // what follows "<time> page warn "
};

class OneLineEntries : public testing::TestWithParam<LineCase> {};

TEST_P(OneLineEntries, KeepEveryEntryOnOneLine) {
  const std::string line = log_line(TimePoint{}, Source::page, Level::warn, GetParam().message);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000Z page warn " + GetParam().written + "\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneLineEntries,
    testing::Values(LineCase{"Descarga falló: 404 Not Found", "Descarga falló: 404 Not Found"},
                    LineCase{"Error: x\n    at f (main.js:1:2)\r\n",
                             "Error: x\\n    at f (main.js:1:2)\\r\\n"},
                    LineCase{"tab\tstays, bell\a and del\x7f do not",
                             "tab\tstays, bell\\x07 and del\\x7f do not"},
                    LineCase{"sep\u2028para\u2029next\u0085", "sep\\u2028para\\u2029next\\u0085"},
                    LineCase{"bad \xff\xc3 bytes", "bad \\xff\\xc3 bytes"},
                    LineCase{"C:\\Users\\ana", "C:\\Users\\ana"}, LineCase{"", ""}));

TEST(LogLine, CutsALongMessageAtACharacterAndSaysHowMuch) {
  const std::string message = std::string(kMessageBytes - 1, 'a') + "é" + std::string(100, 'b');
  const std::string line = log_line(TimePoint{}, Source::host, Level::error, message);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000Z host error " + std::string(kMessageBytes - 1, 'a') +
                      " [102 more bytes cut]\n");
}

}  // namespace
}  // namespace quorvia::log
