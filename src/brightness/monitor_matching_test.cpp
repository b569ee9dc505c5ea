/*
 * Runs a table of EDID lists through monitors_showing_window and compares the chosen indices,
 * using blocks that are zero except for one identifying byte.
 */
#include "brightness/monitor_matching.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvia::brightness {
namespace {

// A 128-byte base block whose last byte tells monitors apart, plus `extension` more bytes.
Bytes edid(std::uint8_t id, std::size_t extension = 0) {
  Bytes block(kEdidBlockSize + extension, 0x00);
  // Offset 127 is the last byte a match looks at, so a comparison that stopped short would take
  // different monitors for the same one.
  block[kEdidBlockSize - 1] = id;
  return block;
}

TEST(MonitorMatchingTest, ChoosesTheDdcMonitorsWhoseEdidMatchesTheWindowsOutputs) {
  struct Case {
    std::string name;
    std::vector<Bytes> window;
    std::vector<Bytes> ddc;
    std::vector<std::size_t> chosen;
  };
  // Indices count from 0 within ddc, so edid(2) in second place gives {1}. The 64-byte EDID has
  // the same bytes as the start of edid(0), so only its length keeps it from matching.
  const std::vector<Case> cases = {
      {"the window's monitor among two", {edid(2)}, {edid(1), edid(2)}, {1}},
      {"extension blocks of the output do not matter", {edid(2, 128)}, {edid(1), edid(2)}, {1}},
      {"mirrored outputs choose both", {edid(1), edid(3)}, {edid(1), edid(2), edid(3)}, {0, 2}},
      {"the window's monitor has no DDC/CI", {edid(4)}, {edid(1)}, {}},
      {"a truncated EDID matches nothing", {Bytes(64, 0)}, {edid(0)}, {}},
      {"unknown outputs with a single DDC/CI monitor", {}, {edid(1)}, {0}},
      {"unknown outputs with several DDC/CI monitors", {}, {edid(1), edid(2)}, {}},
      {"no DDC/CI monitor at all", {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitors_showing_window(c.window, c.ddc), c.chosen) << c.name;
  }
}

}  // namespace
}  // namespace quorvia::brightness
