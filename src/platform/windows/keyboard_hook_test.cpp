#include "platform/windows/keyboard_hook.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brightness/brightness.hpp"
#include "testing/fakes.hpp"

namespace quorvia::platform {
namespace {

using kiosk::LockdownKey;

TEST(KeyStrokeTest, MapsVirtualKeysAndMessagesOntoTheSharedRules) {
  struct Case {
    DWORD virtual_key;
    LockdownKey key;
  };
  for (const Case& c :
       {Case{VK_ESCAPE, LockdownKey::escape}, Case{VK_TAB, LockdownKey::tab},
        Case{VK_LWIN, LockdownKey::left_super}, Case{VK_RWIN, LockdownKey::right_super},
        Case{VK_APPS, LockdownKey::context_menu}, Case{VK_F4, LockdownKey::other},
        Case{VK_MENU, LockdownKey::other}, Case{'A', LockdownKey::other}}) {
    EXPECT_EQ(lockdown_key(c.virtual_key), c.key) << c.virtual_key;
  }
  EXPECT_TRUE(key_stroke(VK_TAB, WM_KEYDOWN, false, true).key_down);
  EXPECT_TRUE(key_stroke(VK_TAB, WM_SYSKEYDOWN, false, true).key_down);
  EXPECT_FALSE(key_stroke(VK_TAB, WM_KEYUP, false, true).key_down);
  EXPECT_FALSE(key_stroke(VK_TAB, WM_SYSKEYUP, false, true).key_down);
  const kiosk::KeyStroke stroke = key_stroke(VK_ESCAPE, WM_KEYDOWN, true, false);
  EXPECT_TRUE(stroke.ctrl_down);
  EXPECT_FALSE(stroke.alt_down);
}

// What reaches the hook installed before the lockdown's, which the system calls after it. It
// swallows every key but the modifiers, so the test's keys reach no program on the desktop.
std::vector<std::string> g_reached;

// Either key of a modifier pair as the pair.
DWORD modifier_pair(DWORD virtual_key) {
  switch (virtual_key) {
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    default:
      return virtual_key;
  }
}

LRESULT CALLBACK observer(int code, WPARAM message, LPARAM event) {
  if (code >= 0) {
    const DWORD virtual_key =
        modifier_pair(reinterpret_cast<const KBDLLHOOKSTRUCT*>(event)->vkCode);
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    g_reached.push_back(std::to_string(virtual_key) + (down ? " down" : " up"));
    if (virtual_key != VK_MENU && virtual_key != VK_CONTROL && virtual_key != VK_SHIFT) return 1;
  }
  return CallNextHookEx(nullptr, code, message, event);
}

INPUT key(WORD virtual_key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return input;
}

std::string event(WORD virtual_key, bool down) {
  return std::to_string(virtual_key) + (down ? " down" : " up");
}

// Low-level hooks run on the installing thread while it pumps messages.
void pump_until(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_reached.size() < count && std::chrono::steady_clock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

// The hooks live on a thread of their own, as the player's does. Under Wine, hooks installed on
// the test program's main thread after the window tests had made three full-screen windows
// there were no longer called.
void swallows_the_blocked_shortcuts_and_passes_everything_else() {
  const HHOOK observing =
      SetWindowsHookExW(WH_KEYBOARD_LL, &observer, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(observing, nullptr);
  const HHOOK lockdown = install_kiosk_keyboard_hook();
  ASSERT_NE(lockdown, nullptr);

  struct Step {
    WORD key;
    bool down;
    bool passes;
  };
  const std::vector<Step> steps = {
      {VK_LWIN, true, false},   {VK_LWIN, false, true},     // Windows key alone
      {VK_RWIN, true, false},   {VK_RWIN, false, true},     //
      {VK_MENU, true, true},    {VK_TAB, true, false},      // Alt+Tab
      {VK_TAB, false, true},    {VK_MENU, false, true},     //
      {VK_CONTROL, true, true}, {VK_SHIFT, true, true},     // Ctrl+Shift+Esc
      {VK_ESCAPE, true, false}, {VK_ESCAPE, false, true},   //
      {VK_SHIFT, false, true},  {VK_CONTROL, false, true},  //
      {VK_ESCAPE, true, true},  {VK_ESCAPE, false, true},   // Escape alone
      {VK_MENU, true, true},    {VK_ESCAPE, true, true},    // Alt+Esc
      {VK_ESCAPE, false, true}, {VK_F4, true, true},        // Alt+F4
      {VK_F4, false, true},     {VK_MENU, false, true},     //
      {VK_CONTROL, true, true}, {VK_TAB, true, true},       // Ctrl+Tab
      {VK_TAB, false, true},    {VK_CONTROL, false, true},  //
      {VK_APPS, true, true},    {VK_APPS, false, true},     // the context-menu key
      {VK_TAB, true, true},     {VK_TAB, false, true},      // Tab alone
  };
  for (const Step& step : steps) {
    g_reached.clear();
    INPUT input = key(step.key, step.down);
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
    // A swallowed event never reaches the observer: a passing one sent after it proves it gone.
    if (!step.passes) {
      INPUT marker = key(VK_F24, false);
      SendInput(1, &marker, sizeof marker);
      pump_until(1);
      EXPECT_EQ(g_reached, std::vector<std::string>{event(VK_F24, false)})
          << event(step.key, step.down);
    } else {
      pump_until(1);
      EXPECT_EQ(g_reached, std::vector<std::string>{event(step.key, step.down)})
          << event(step.key, step.down);
    }
  }

  UnhookWindowsHookEx(lockdown);
  UnhookWindowsHookEx(observing);
}

TEST(KioskKeyboardHookTest, SwallowsTheBlockedShortcutsAndPassesEverythingElse) {
  std::thread(&swallows_the_blocked_shortcuts_and_passes_everything_else).join();
}

// What reaches a hook installed before the lockdown's, on a thread of its own (the test's thread
// is busy meanwhile): the F24 markers and the Windows keys, which it also swallows so that no
// program on the desktop gets them.
class ObserverThread {
 public:
  ObserverThread() {
    auto started = std::make_shared<std::promise<DWORD>>();
    std::future<DWORD> id = started->get_future();
    thread_ = std::thread([this, started] {
      MSG message;
      PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
      self_ = this;
      const HHOOK hook =
          SetWindowsHookExW(WH_KEYBOARD_LL, &ObserverThread::observe, GetModuleHandleW(nullptr), 0);
      started->set_value(hook != nullptr ? GetCurrentThreadId() : 0);
      if (hook == nullptr) return;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      UnhookWindowsHookEx(hook);
    });
    thread_id_ = id.get();
  }
  ~ObserverThread() {
    if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
    self_ = nullptr;
  }

  bool hooked() const { return thread_id_ != 0; }

  // Waits up to ten seconds for `count` events, and gives what arrived.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_.size() >= count; });
    return reached_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reached_.clear();
  }

 private:
  static LRESULT CALLBACK observe(int code, WPARAM message, LPARAM event) {
    if (code >= 0 && self_ != nullptr) {
      const DWORD virtual_key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event)->vkCode;
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      std::lock_guard lock(self_->mutex_);
      self_->reached_.push_back(std::to_string(virtual_key) + (down ? " down" : " up"));
      self_->arrived_.notify_all();
      return 1;
    }
    return CallNextHookEx(nullptr, code, message, event);
  }

  static inline ObserverThread* self_ = nullptr;
  std::thread thread_;
  DWORD thread_id_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> reached_;
};

// Presses the left Windows key, releases F24 as a marker and releases the Windows key: the
// lockdown swallows the press (which never reaches the observer) and passes the releases.
void press_windows_key() {
  INPUT inputs[] = {key(VK_LWIN, true), key(VK_F24, false), key(VK_LWIN, false)};
  ASSERT_EQ(SendInput(3, inputs, sizeof(INPUT)), 3u);
}

const std::vector<std::string> kWindowsKeySwallowed = {event(VK_F24, false), event(VK_LWIN, false)};

// Monitors whose control channel does not answer, as a DDC/CI channel may hang: opening them
// waits until the test lets go.
class StuckMonitorFinder final : public MonitorFinder {
 public:
  ~StuckMonitorFinder() override { release(); }

  MonitorOpener monitors_showing(Window&) override {
    return [state = state_] {
      std::unique_lock lock(state->mutex);
      state->opening = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      return MonitorList{};
    };
  }
  void wait_until_opening() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->opening; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(KioskKeyboardHookThreadTest,
     StillBlocksTheWindowsKeyWhileAndAfterTheUiThreadWaitsOnBrightness) {
  ObserverThread observer;
  ASSERT_TRUE(observer.hooked());
  KioskKeyboardHookThread lockdown;
  ASSERT_TRUE(lockdown.start());
  EXPECT_TRUE(lockdown.start()) << "a second start changes nothing";

  // This thread stands for the UI thread, blocked for the whole time limit of set_brightness;
  // the keys come meanwhile from another thread, once the monitors are being opened.
  StuckMonitorFinder monitors;
  std::thread typist([&monitors] {
    monitors.wait_until_opening();
    press_windows_key();
  });
  fakes::QuietWindow window;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(brightness::set_brightness(monitors, window, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - started, brightness::kTimeLimit);
  typist.join();
  EXPECT_EQ(observer.wait_for(2), kWindowsKeySwallowed);

  // And after it: the system has not dropped the hook.
  observer.clear();
  press_windows_key();
  EXPECT_EQ(observer.wait_for(2), kWindowsKeySwallowed);
}

}  // namespace
}  // namespace quorvia::platform
