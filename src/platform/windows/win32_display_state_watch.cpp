#include "platform/windows/win32_display_state_watch.hpp"

#include <cstring>
#include <memory>
#include <utility>

#include "display/display_state_watch.hpp"

namespace quorvia::platform {
namespace {

// The window's watch is found through a window property, so the procedure needs no global.
constexpr const wchar_t* kWatchProperty = L"Quorvia.DisplayStateWatch";

struct Watch {
  WNDPROC previous = nullptr;
  std::function<void(bool on)> report;
};

LRESULT CALLBACK display_state_window_proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  auto* watch = static_cast<Watch*>(GetPropW(window, kWatchProperty));
  if (watch == nullptr) return DefWindowProcW(window, message, wparam, lparam);

  // Only the display state is registered for, so the setting's GUID need not be compared.
  if (message == WM_POWERBROADCAST && wparam == PBT_POWERSETTINGCHANGE && lparam != 0) {
    const auto& setting = *reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
    if (const std::optional<DisplayState> state = display_state_of(setting)) {
      try {
        watch->report(display::counts_as_on(*state));
      } catch (...) {
        // A report that fails is lost; the message still goes on.
      }
    }
  }

  const WNDPROC previous = watch->previous;
  if (message == WM_NCDESTROY) {
    // The last message of the window: the watch goes with it.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    std::unique_ptr<Watch> owned(static_cast<Watch*>(RemovePropW(window, kWatchProperty)));
  }
  return CallWindowProcW(previous, window, message, wparam, lparam);
}

}  // namespace

std::optional<DisplayState> display_state_of(const POWERBROADCAST_SETTING& setting) {
  if (setting.DataLength != sizeof(DWORD)) return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, setting.Data, sizeof value);
  switch (value) {
    case 0:
      return DisplayState::off;
    case 2:
      return DisplayState::dimmed;
    default:
      return DisplayState::on;
  }
}

bool install_display_state_watch(HWND window, std::function<void(bool on)> report) {
  if (window == nullptr || GetPropW(window, kWatchProperty) != nullptr) return false;
  auto watch = std::make_unique<Watch>();
  watch->report = std::move(report);
  if (!SetPropW(window, kWatchProperty, watch.get())) return false;

  // Registration, subclassing and storing the previous procedure happen without pumping
  // messages, so no notification arrives in between. The registration lasts as long as the
  // window and is never undone.
  RegisterPowerSettingNotification(window, &GUID_CONSOLE_DISPLAY_STATE,
                                   DEVICE_NOTIFY_WINDOW_HANDLE);
  SetLastError(0);
  const LONG_PTR previous = SetWindowLongPtrW(
      window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&display_state_window_proc));
  if (previous == 0 && GetLastError() != 0) {
    RemovePropW(window, kWatchProperty);
    return false;
  }
  watch->previous = reinterpret_cast<WNDPROC>(previous);
  watch.release();  // owned by the window from here on, freed at WM_NCDESTROY
  return true;
}

}  // namespace quorvia::platform
