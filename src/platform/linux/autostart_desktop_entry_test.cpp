/*
 * Pins down the text of the log-in entry: once as a whole, then only the Exec line for paths that
 * need quoting or must be refused. The table's cases share one test body, which treats a missing
 * expected line as a demand for no entry at all.
 */
#include "platform/linux/autostart_desktop_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvia::platform {
namespace {

TEST(AutostartDesktopEntry, StartsTheExecutableAtLogInWithoutArguments) {
  EXPECT_EQ(autostart_desktop_entry("/opt/quorvia/quorvia"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvia\n"
            "Exec=\"/opt/quorvia/quorvia\"\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
}

struct ExecCase {
  std::string name;
  std::string path;
  std::optional<std::string> exec_line;  // nullopt: no entry at all
};

// Gives each row of the table its own test, so one bad path does not hide the others.
class ExecLine : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecLine, QuotesThePathOrRefusesIt) {
  const ExecCase& c = GetParam();
  const std::optional<std::string> entry = autostart_desktop_entry(c.path);
  if (!c.exec_line) {
    EXPECT_EQ(entry, std::nullopt);
    return;
  }
  ASSERT_TRUE(entry.has_value());
  // The newline in the search text ties the match to the start of a line. Adding 1 to `start` then
  // skips it, and the cut ends before the next newline, leaving just "Exec=...".
  const std::size_t start = entry->find("\nExec=");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(entry->substr(start + 1, entry->find('\n', start + 1) - start - 1), *c.exec_line);
}

// In the raw strings a backslash stands for itself. One backslash in the path becomes two by
// quoting and four by the entry's own escaping; a double quote becomes \" and then \\". The
// InvalidByte literal is split after \xF1 because the "a" that follows is a hex digit and would be
// read as part of the escape. The refused UTF-8 cases are a stray byte, a sequence cut short, an
// overlong slash and an encoded surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecLine,
    testing::Values(ExecCase{"Plain", "/usr/bin/quorvia", R"(Exec="/usr/bin/quorvia")"},
                    ExecCase{"Spaces", "/home/ana/mi player/quorvia",
                             R"(Exec="/home/ana/mi player/quorvia")"},
                    ExecCase{"QuoteDollarBacktick", "/opt/a\"b$c`d/quorvia",
                             R"(Exec="/opt/a\\"b\\$c\\`d/quorvia")"},
                    ExecCase{"Backslash", R"(/opt/a\b/quorvia)", R"(Exec="/opt/a\\\\b/quorvia")"},
                    ExecCase{"Percent", "/opt/100%/quorvia", R"(Exec="/opt/100%%/quorvia")"},
                    ExecCase{"CharactersNeedingNoEscape", "/opt/x=1;y'z&(w)/quorvia",
                             R"(Exec="/opt/x=1;y'z&(w)/quorvia")"},
                    ExecCase{"NonAsciiUtf8", "/opt/señal-€-\xF0\x9F\x93\xBA/quorvia",
                             "Exec=\"/opt/señal-€-\xF0\x9F\x93\xBA/quorvia\""},
                    ExecCase{"InvalidByte",
                             "/opt/se\xF1"
                             "al/quorvia",
                             std::nullopt},
                    ExecCase{"TruncatedSequence", "/opt/\xE2\x82", std::nullopt},
                    ExecCase{"OverlongSlash", "/opt/\xC0\xAF/quorvia", std::nullopt},
                    ExecCase{"Surrogate", "/opt/\xED\xA0\x80/quorvia", std::nullopt},
                    ExecCase{"Newline", "/opt/a\nb/quorvia", std::nullopt},
                    ExecCase{"Tab", "/opt/a\tb/quorvia", std::nullopt},
                    ExecCase{"Empty", "", std::nullopt},
                    ExecCase{"Relative", "bin/quorvia", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvia::platform
