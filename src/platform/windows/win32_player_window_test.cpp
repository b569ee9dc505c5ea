/*
 * Checks on real windows that the player window loses its frame, covers its monitor and goes on
 * covering it. The first tests call it directly; the later ones put follow_monitor() in front of
 * the window's own procedure, so that it sees messages as Windows delivers them. Covering is
 * judged by comparing the window's rectangle with its monitor's. To imitate a changed monitor, a
 * test turns the forwarding off, shrinks the window and turns it on again, since otherwise the
 * shrinking itself would be undone at once.
 */
#include "platform/windows/win32_player_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/windows/test_support.hpp"

namespace quorvia::platform {
namespace {

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// GetMonitorInfoW needs cbSize filled in beforehand. rcMonitor is the whole monitor, taskbar
// included, unlike rcWork.
RECT monitor_rect(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcMonitor;
}

// RECT is a plain C struct without a comparison operator.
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
  // WS_CAPTION combines two style bits, so comparing the masked value with 0 requires both of them
  // and the sizing frame to be gone.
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
  // A maximized window without a frame may have the monitor's rectangle as well, so the rectangle
  // alone would not show that the window was restored.
  EXPECT_FALSE(IsZoomed(test_window.handle()));
  EXPECT_TRUE(same(window_rect(test_window.handle()), monitor_rect(test_window.handle())));
}

TEST(Win32PlayerWindowTest, AClosedWindowAnswersTheSystemsError) {
  testing::TestWindow test_window;
  ASSERT_NE(test_window.handle(), nullptr);
  Win32PlayerWindow window(test_window.handle());
  // The player window keeps the old handle value. Error 1400 is ERROR_INVALID_WINDOW_HANDLE:
  // remove_decorations() gets it from the failed style query, fullscreen_on_current_monitor() from
  // its IsWindow() check.
  test_window.destroy();
  const auto undecorated = window.remove_decorations();
  ASSERT_FALSE(undecorated);
  EXPECT_NE(undecorated.error().find("(os error 1400)"), std::string::npos) << undecorated.error();
  const auto covered = window.fullscreen_on_current_monitor();
  ASSERT_FALSE(covered);
  EXPECT_NE(covered.error().find("(os error 1400)"), std::string::npos) << covered.error();
}

// A test window whose procedure hands its messages to the player window first, as the shell's
// does, while `following` says so.
class FollowingWindow {
 public:
  FollowingWindow() : player_(window_.handle()) {
    // The test window keeps its own pointer in GWLP_USERDATA: this one goes in a property.
    SetPropW(window_.handle(), kProperty, this);
    // The property has to be in place before this call, because procedure() finds its object
    // through it from the first message on.
    original_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        window_.handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FollowingWindow::procedure)));
  }
  ~FollowingWindow() {
    // The original procedure returns before the property goes, and before window_ is destroyed, so
    // the messages of that destruction do not reach an object already being taken apart.
    SetWindowLongPtrW(window_.handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    RemovePropW(window_.handle(), kProperty);
  }

  HWND handle() const { return window_.handle(); }
  Win32PlayerWindow& player() { return player_; }
  // While false, messages go straight to the original procedure and are not recorded, so a test
  // can move the window without its being put back.
  bool following = true;
  std::vector<UINT> passed_on;  // messages the player window left to the procedure

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = static_cast<FollowingWindow*>(GetPropW(window, kProperty));
    if (self->following) {
      // An answer ends the message here; without one it is recorded and goes on to the original
      // procedure.
      if (const auto handled = self->player_.follow_monitor(message, wparam, lparam)) {
        return *handled;
      }
      self->passed_on.push_back(message);
    }
    // The value SetWindowLongPtrW returned may be a special handle and not a plain function
    // address, which CallWindowProcW can deal with.
    return CallWindowProcW(self->original_, window, message, wparam, lparam);
  }

  static constexpr const wchar_t* kProperty = L"QuorviaFollowingWindow";

  // Declared before player_, which is constructed from its handle.
  testing::TestWindow window_;
  Win32PlayerWindow player_;
  WNDPROC original_ = nullptr;
};

// SetWindowPos sends WM_WINDOWPOSCHANGED before it returns, so a correction by follow_monitor() is
// finished when this function returns.
void move_to(HWND window, int x, int y, int width, int height) {
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST(Win32PlayerWindowTest, FullScreenCoversTheMonitorAgainAfterADisplayChange) {
  FollowingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  ASSERT_TRUE(window.player().remove_decorations());
  ASSERT_TRUE(window.player().fullscreen_on_current_monitor());
  // The monitor's resolution changed under the window (here: the window shrank without it).
  window.following = false;
  move_to(window.handle(), 10, 20, 300, 200);
  window.following = true;
  // Makes sure the window is really off its monitor's rectangle; otherwise the check below would
  // pass even if the message did nothing.
  ASSERT_FALSE(same(window_rect(window.handle()), monitor_rect(window.handle())));

  // The colour depth and the size of 1280 by 720 are made up: follow_monitor() ignores them and
  // asks Windows for the monitor's actual rectangle.
  SendMessageW(window.handle(), WM_DISPLAYCHANGE, 24, MAKELPARAM(1280, 720));
  EXPECT_TRUE(same(window_rect(window.handle()), monitor_rect(window.handle())));
}

TEST(Win32PlayerWindowTest, FullScreenIgnoresTheRectangleSuggestedForANewScale) {
  FollowingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  ASSERT_TRUE(window.player().fullscreen_on_current_monitor());
  window.following = false;
  move_to(window.handle(), 0, 0, 640, 360);
  window.following = true;

  RECT suggested{100, 100, 500, 400};
  // 144 is a scale of 150 percent, against the usual 96. The 400 by 300 rectangle must not be
  // applied, and the answer 0 marks the message as handled.
  EXPECT_EQ(SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  EXPECT_TRUE(same(window_rect(window.handle()), monitor_rect(window.handle())));
}

TEST(Win32PlayerWindowTest, FullScreenMovedOffItsMonitorCoversItAgain) {
  FollowingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  ASSERT_TRUE(window.player().fullscreen_on_current_monitor());
  // Moved by someone (the system, when its monitor went): back over the monitor that holds it.
  move_to(window.handle(), 50, 60, 400, 300);
  EXPECT_TRUE(same(window_rect(window.handle()), monitor_rect(window.handle())));
  EXPECT_NE(std::find(window.passed_on.begin(), window.passed_on.end(), WM_WINDOWPOSCHANGED),
            window.passed_on.end())
      << "WM_WINDOWPOSCHANGED still reaches the procedure";
}

TEST(Win32PlayerWindowTest, AWindowThatIsNotFullScreenIsLeftToItsProcedure) {
  FollowingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  move_to(window.handle(), 50, 60, 400, 300);
  RECT suggested{100, 100, 500, 400};
  // The move above has already recorded messages, and the check on the first one below needs an
  // empty list.
  window.passed_on.clear();
  SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  SendMessageW(window.handle(), WM_DISPLAYCHANGE, 24, MAKELPARAM(1280, 720));
  // A lower bound only, as the original procedure's handling may bring further messages.
  ASSERT_GE(window.passed_on.size(), 2u);
  EXPECT_EQ(window.passed_on.front(), static_cast<UINT>(WM_DPICHANGED));
  EXPECT_NE(std::find(window.passed_on.begin(), window.passed_on.end(), WM_DISPLAYCHANGE),
            window.passed_on.end());
  // Full screen was never asked for, so neither message may make the window cover its monitor.
  EXPECT_FALSE(same(window_rect(window.handle()), monitor_rect(window.handle())));
}

}  // namespace
}  // namespace quorvia::platform
