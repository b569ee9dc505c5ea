/*
 * Tests the decoding of display-state notifications on hand-made settings, then the watch on a
 * real window. Each window test installs the watch, sends messages with SendMessageW, which
 * returns only after they are handled, and compares what the callback was told with what the
 * window's own procedure received. Clearing the received list after the installation keeps earlier
 * messages out of the counts.
 */
#include "platform/windows/win32_display_state_watch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

// A POWERBROADCAST_SETTING with `length` bytes of data holding `value` (as far as it fits).
struct Setting {
  // The length is recorded as given, but at most the four bytes of value are copied: a length of 8
  // still copies 4, and a length of 1 copies the lowest byte.
  Setting(DWORD length, DWORD value) {
    record.setting.PowerSetting = GUID_CONSOLE_DISPLAY_STATE;
    record.setting.DataLength = length;
    std::memcpy(record.setting.Data, &value, std::min<DWORD>(length, sizeof value));
  }
  LPARAM lparam() { return reinterpret_cast<LPARAM>(&record.setting); }

  // Data is declared as a single byte at the end of the structure, so the union reserves 16 bytes
  // more for longer contents.
  union {
    POWERBROADCAST_SETTING setting;
    unsigned char room[sizeof(POWERBROADCAST_SETTING) + 16];
  } record{};
};

TEST(DisplayStateOfTest, ReadsOneThirtyTwoBitValue) {
  EXPECT_EQ(display_state_of(Setting(4, 0).record.setting), DisplayState::off);
  EXPECT_EQ(display_state_of(Setting(4, 1).record.setting), DisplayState::on);
  EXPECT_EQ(display_state_of(Setting(4, 2).record.setting), DisplayState::dimmed);
  EXPECT_EQ(display_state_of(Setting(4, 7).record.setting), DisplayState::on);
  // The value 0 would mean off, but a length other than 4 is refused before the value is read.
  EXPECT_EQ(display_state_of(Setting(8, 0).record.setting), std::nullopt);
  EXPECT_EQ(display_state_of(Setting(1, 0).record.setting), std::nullopt);
  EXPECT_EQ(display_state_of(Setting(0, 0).record.setting), std::nullopt);
}

TEST(Win32DisplayStateWatchTest, ReportsEachDisplayStateAndPassesEveryMessageOn) {
  testing::TestWindow window;
  ASSERT_NE(window.handle(), nullptr);
  std::vector<bool> reports;
  ASSERT_TRUE(
      install_display_state_watch(window.handle(), [&](bool on) { reports.push_back(on); }));
  window.received.clear();
  // The watch must return the previous procedure's result, so 42 has to come back from each send
  // below.
  window.answer = 42;

  Setting off(4, 0), on(4, 1), dimmed(4, 2), too_long(8, 0);
  for (Setting* setting : {&off, &on, &dimmed, &too_long}) {
    EXPECT_EQ(
        SendMessageW(window.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, setting->lparam()),
        42);
  }
  // These carry no setting: the watch checks wparam and a nonzero lparam before it reads through
  // the pointer.
  EXPECT_EQ(SendMessageW(window.handle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0), 42);
  EXPECT_EQ(SendMessageW(window.handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), 42);
  EXPECT_EQ(SendMessageW(window.handle(), WM_USER, 0, 0), 42);

  // Dimmed counts as on; the setting with eight bytes of data reports nothing.
  EXPECT_EQ(reports, (std::vector<bool>{false, true, true}));
  // Four settings, two other power messages and WM_USER make seven, so index 4 is the first
  // message after the settings.
  ASSERT_EQ(window.received.size(), 7u);
  EXPECT_EQ(window.received[0].message, static_cast<UINT>(WM_POWERBROADCAST));
  EXPECT_EQ(window.received[4].wparam, static_cast<WPARAM>(PBT_APMSUSPEND));
  EXPECT_EQ(window.received[6].message, static_cast<UINT>(WM_USER));
}

TEST(Win32DisplayStateWatchTest, ASecondWatchOnTheSameWindowIsRefusedAndTheFirstStays) {
  testing::TestWindow window;
  ASSERT_NE(window.handle(), nullptr);
  int first = 0;
  int second = 0;
  ASSERT_TRUE(install_display_state_watch(window.handle(), [&](bool) { ++first; }));
  // Refused because the window property is already there; overwriting it would lose the first
  // watch and its previous procedure.
  EXPECT_FALSE(install_display_state_watch(window.handle(), [&](bool) { ++second; }));

  Setting on(4, 1);
  SendMessageW(window.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, on.lparam());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(Win32DisplayStateWatchTest, AFailingReportStillPassesTheMessageOn) {
  testing::TestWindow window;
  ASSERT_NE(window.handle(), nullptr);
  // The exception is caught inside the window procedure, as it must not travel through the
  // system's message dispatch.
  ASSERT_TRUE(install_display_state_watch(window.handle(),
                                          [](bool) { throw std::runtime_error("page gone"); }));
  window.received.clear();
  Setting off(4, 0);
  SendMessageW(window.handle(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, off.lparam());
  EXPECT_EQ(window.received.size(), 1u);
}

TEST(Win32DisplayStateWatchTest, GoesWithItsWindow) {
  testing::TestWindow window;
  ASSERT_NE(window.handle(), nullptr);
  const HWND handle = window.handle();
  ASSERT_TRUE(install_display_state_watch(handle, [](bool) {}));
  window.destroy();
  EXPECT_FALSE(IsWindow(handle));
  // The property went at WM_NCDESTROY, so this is refused because a property cannot be set on a
  // destroyed window; null is refused by the first check.
  EXPECT_FALSE(install_display_state_watch(handle, [](bool) {}));
  EXPECT_FALSE(install_display_state_watch(nullptr, [](bool) {}));
}

}  // namespace
}  // namespace quorvia::platform
