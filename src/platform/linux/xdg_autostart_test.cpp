/*
 * Tests the autostart entry by a round trip: each path is written through an in-memory file
 * system, and GLib then parses the entry back into arguments, which must equal the path. A second
 * group of cases checks that refused input or a failed directory leaves no file behind. The last
 * test runs the path lookup on the test program itself.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/fakes.hpp"

namespace quorvia::platform {
namespace {

const std::filesystem::path kConfig = "/home/ana/.config";
const std::filesystem::path kEntryFile = kConfig / "autostart" / "com.quorvia.windows.desktop";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a session manager runs: the Exec string as GLib reads it, split into arguments.
std::vector<std::string> command_line_read_by_glib(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(
      g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // GLib returns a newly allocated string with the key file's own escapes already undone. It
  // therefore outlives the key file freed next and needs its own g_free.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  // A missing Exec key gives no arguments, which can't equal the one-element list the test
  // expects.
  if (exec == nullptr) return {};
  std::string line = exec;
  g_free(exec);
  // A literal percent sign is the field code %%.
  for (std::size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) {
    // One sign of the pair goes and the search resumes behind the one that stays, so a kept sign
    // is never paired again: \"50%%%%\" becomes \"50%%%\" and then \"50%%\".
    line.erase(at, 1);
  }
  gchar** argv = nullptr;
  std::vector<std::string> arguments;
  // When the quoting is malformed, argv is not set and the list stays empty, so the comparison in
  // the test fails.
  if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** arg = argv; *arg != nullptr; ++arg) arguments.emplace_back(*arg);
    g_strfreev(argv);
  }
  return arguments;
}

class AutostartPaths : public testing::TestWithParam<std::string> {};

TEST_P(AutostartPaths, AreWrittenWhereTheSessionLooksAndReadBackExactly) {
  fakes::MemoryFileSystem files;
  ASSERT_TRUE(write_autostart_entry(kConfig, "com.quorvia.windows", GetParam(), files));
  EXPECT_EQ(files.directories, std::vector<std::filesystem::path>{kConfig / "autostart"});
  ASSERT_EQ(files.files.count(kEntryFile), 1u);
  // The expected list has exactly one element, so a path with a space that was split into two
  // arguments fails here.
  EXPECT_EQ(command_line_read_by_glib(text_of(files.files[kEntryFile])),
            std::vector<std::string>{GetParam()});
}

// Besides a plain path, the values hold a space, the characters that are special inside double
// quotes, single and doubled percent signs, and a non-ASCII letter.
INSTANTIATE_TEST_SUITE_P(Cases, AutostartPaths,
                         testing::Values("/usr/bin/quorvia", "/home/ana/mi player/quorvia",
                                         "/opt/a\"b$c`d\\e/quorvia", "/opt/100%/50%%/quorvia",
                                         "/opt/señal/quorvia"));

struct RefusalCase {
  std::string name;
  std::optional<std::filesystem::path> config_home;
  std::optional<std::string> executable;
  std::optional<std::string> create_error;
};

class AutostartRefusals : public testing::TestWithParam<RefusalCase> {};

// The assertion looks at files only, so a directory made before a failure would not fail the test.
TEST_P(AutostartRefusals, WriteNothing) {
  const RefusalCase& c = GetParam();
  fakes::MemoryFileSystem files;
  // Only the last case sets an error here; its other inputs are valid, so its refusal has to come
  // from making the directory.
  files.create_error = c.create_error;
  EXPECT_FALSE(write_autostart_entry(c.config_home, "com.quorvia.windows", c.executable, files));
  EXPECT_TRUE(files.files.empty());
}

// The literal with \\xF1 is split in two because a hex escape takes every hex digit that follows,
// and the \"a\" of \"al\" is one. The names given to the cases become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartRefusals,
    testing::Values(RefusalCase{"NoConfigHome", std::nullopt, "/usr/bin/quorvia", std::nullopt},
                    RefusalCase{"NoExecutablePath", kConfig, std::nullopt, std::nullopt},
                    RefusalCase{"PathNotUtf8", kConfig,
                                "/opt/se\xF1"
                                "al/quorvia",
                                std::nullopt},
                    RefusalCase{"PathWithNewline", kConfig, "/opt/a\nb/quorvia", std::nullopt},
                    RefusalCase{"DirectoryNotMade", kConfig, "/usr/bin/quorvia",
                                "Permission denied (os error 13)"}),
    [](const auto& info) { return info.param.name; });

TEST(RunningExecutablePath, NamesThisVeryProgram) {
  const std::optional<std::string> path = running_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  // equivalent() follows the link and compares the files themselves, not the spelling of the
  // paths.
  EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

}  // namespace
}  // namespace quorvia::platform
