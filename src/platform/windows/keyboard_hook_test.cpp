#include "platform/windows/keyboard_hook.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

TEST(KioskKeyboardHookTest, SwallowsTheBlockedShortcutsAndPassesEverythingElse) {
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

}  // namespace
}  // namespace quorvia::platform
