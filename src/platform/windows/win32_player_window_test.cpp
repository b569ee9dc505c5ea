#include "platform/windows/win32_player_window.hpp"

#include <gtest/gtest.h>

#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

RECT monitor_rect(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcMonitor;
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

LONG_PTR style_of(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

TEST(Win32PlayerWindowTest, GoesBorderlessAndCoversItsMonitorOnceAndForAll) {
  testing::TestWindow test_window;
  ASSERT_NE(test_window.handle(), nullptr);
  Win32PlayerWindow window(test_window.handle());
  EXPECT_EQ(window.native_handle(), test_window.handle());

  ASSERT_TRUE(window.remove_decorations());
  EXPECT_EQ(style_of(test_window.handle()) & (WS_CAPTION | WS_THICKFRAME), 0);
  ASSERT_TRUE(window.fullscreen_on_current_monitor());
  const RECT covered = window_rect(test_window.handle());
  EXPECT_TRUE(same(covered, monitor_rect(test_window.handle())));

  // Asked again, nothing changes.
  const LONG_PTR style = style_of(test_window.handle());
  ASSERT_TRUE(window.remove_decorations());
  ASSERT_TRUE(window.fullscreen_on_current_monitor());
  EXPECT_EQ(style_of(test_window.handle()), style);
  EXPECT_TRUE(same(window_rect(test_window.handle()), covered));
}

TEST(Win32PlayerWindowTest, AMaximizedWindowCoversItsMonitorToo) {
  testing::TestWindow test_window;
  ASSERT_NE(test_window.handle(), nullptr);
  ShowWindow(test_window.handle(), SW_MAXIMIZE);
  Win32PlayerWindow window(test_window.handle());
  ASSERT_TRUE(window.remove_decorations());
  ASSERT_TRUE(window.fullscreen_on_current_monitor());
  EXPECT_FALSE(IsZoomed(test_window.handle()));
  EXPECT_TRUE(same(window_rect(test_window.handle()), monitor_rect(test_window.handle())));
}

TEST(Win32PlayerWindowTest, AClosedWindowAnswersTheSystemsError) {
  testing::TestWindow test_window;
  ASSERT_NE(test_window.handle(), nullptr);
  Win32PlayerWindow window(test_window.handle());
  test_window.destroy();
  const auto undecorated = window.remove_decorations();
  ASSERT_FALSE(undecorated);
  EXPECT_NE(undecorated.error().find("(os error 1400)"), std::string::npos) << undecorated.error();
  const auto covered = window.fullscreen_on_current_monitor();
  ASSERT_FALSE(covered);
  EXPECT_NE(covered.error().find("(os error 1400)"), std::string::npos) << covered.error();
}

}  // namespace
}  // namespace quorvia::platform
