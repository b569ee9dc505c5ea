#include "platform/windows/win32_player_window.hpp"

#include "platform/windows/win32_error.hpp"

namespace quorvia::platform {
namespace {

Error last_error() { return Error{os_error_text(GetLastError())}; }

}  // namespace

Result<void> Win32PlayerWindow::remove_decorations() {
  // GetWindowLongPtrW answers 0 both for "no style bits" and for a failure.
  SetLastError(ERROR_SUCCESS);
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  if (style == 0 && GetLastError() != ERROR_SUCCESS) return last_error();
  const LONG_PTR extended = GetWindowLongPtrW(window_, GWL_EXSTYLE);

  SetWindowLongPtrW(window_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
  SetWindowLongPtrW(window_, GWL_EXSTYLE,
                    extended & ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE |
                                                      WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
  // The frame is recomputed only when the window is told so.
  if (!SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                    SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER |
                        SWP_NOACTIVATE)) {
    return last_error();
  }
  return {};
}

Result<void> Win32PlayerWindow::fullscreen_on_current_monitor() {
  Result<void> covered = cover_monitor();
  if (covered) covering_ = true;
  return covered;
}

Result<void> Win32PlayerWindow::cover_monitor() {
  if (!IsWindow(window_)) return Error{os_error_text(ERROR_INVALID_WINDOW_HANDLE)};
  HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return last_error();
  // A maximized window keeps its maximized placement over any size given to it.
  if (IsZoomed(window_)) ShowWindow(window_, SW_RESTORE);
  const RECT& area = info.rcMonitor;
  // The window's own moves come back through follow_monitor(): they are not judged again.
  following_ = true;
  const BOOL moved =
      SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_SHOWWINDOW);
  following_ = false;
  if (!moved) return last_error();
  return {};
}

std::optional<LRESULT> Win32PlayerWindow::follow_monitor(UINT message, WPARAM, LPARAM) {
  if (!covering_ || following_) return std::nullopt;
  switch (message) {
    case WM_DISPLAYCHANGE:
    case WM_DPICHANGED:
      (void)cover_monitor();
      return 0;
    case WM_WINDOWPOSCHANGED: {
      // A minimized or hidden window stays so: covering would show it again.
      if (IsIconic(window_) || !IsWindowVisible(window_)) return std::nullopt;
      RECT now{};
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (GetWindowRect(window_, &now) &&
          GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info) &&
          !EqualRect(&now, &info.rcMonitor)) {
        (void)cover_monitor();
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quorvia::platform
