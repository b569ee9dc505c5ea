#pragma once

// Helpers of the Windows layer's tests. Never linked into the product.

#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace quorvia::platform::testing {

// A shell window that is only its native handle.
class HandleWindow final : public Window {
 public:
  explicit HandleWindow(HWND handle) : handle_(handle) {}
  Result<void> remove_decorations() override { return {}; }
  Result<void> fullscreen_on_current_monitor() override { return {}; }
  NativeWindowHandle native_handle() const override { return handle_; }

 private:
  HWND handle_;
};

// A top-level window of its own class that records the messages it receives and answers
// `answer` to each. Creating windows needs a desktop (Xvfb under Wine).
class TestWindow {
 public:
  struct Received {
    UINT message;
    WPARAM wparam;
  };

  TestWindow() {
    static const ATOM kClass = [] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = &TestWindow::procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"QuorviaTestWindow";
      return RegisterClassW(&window_class);
    }();
    handle_ = CreateWindowExW(0, MAKEINTATOM(kClass), L"Quorvia test", WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (handle_ != nullptr) DestroyWindow(handle_);
  }

  HWND handle() const { return handle_; }
  void destroy() {
    DestroyWindow(handle_);
    handle_ = nullptr;
  }

  std::vector<Received> received;
  LRESULT answer = 0;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || message == WM_NCCREATE || message == WM_CREATE) {
      return DefWindowProcW(window, message, wparam, lparam);
    }
    self->received.push_back({message, wparam});
    if (message == WM_USER || message == WM_POWERBROADCAST) return self->answer;
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND handle_ = nullptr;
};

// Sends the current user's hive of this process to a fresh key of its own, removed afterwards,
// so tests of registry writes leave the real hive alone.
class CurrentUserRedirect {
 public:
  CurrentUserRedirect() {
    std::random_device random;
    path_ = L"Software\\QuorviaTest-" + std::to_wstring(random());
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    redirected_ = key_ != nullptr && RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }
  CurrentUserRedirect(const CurrentUserRedirect&) = delete;
  CurrentUserRedirect& operator=(const CurrentUserRedirect&) = delete;
  ~CurrentUserRedirect() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }

  bool redirected() const { return redirected_; }
  HKEY key() const { return key_; }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
  bool redirected_ = false;
};

}  // namespace quorvia::platform::testing
