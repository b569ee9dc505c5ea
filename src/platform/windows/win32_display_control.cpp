/*
 * Sends the monitor command and the pointer movement to the system, keeping no state between
 * calls, so a nudge is undone only by another with the opposite sign.
 */
#include "platform/windows/win32_display_control.hpp"

#include <windows.h>

namespace quorvia::platform {
namespace {

constexpr UINT kBroadcastTimeoutMs = 2000;
constexpr LPARAM kMonitorOn = -1;
constexpr LPARAM kMonitorOff = 2;

}  // namespace

void Win32DisplayControl::force_power(bool on) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, on ? kMonitorOn : kMonitorOff,
                      SMTO_ABORTIFHUNG, kBroadcastTimeoutMs, &answer);
}

void Win32DisplayControl::nudge_pointer(int dx) {
  // Zeroed, so dy stays 0 and the pointer moves only sideways.
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;  // relative
  SendInput(1, &input, sizeof input);
}

}  // namespace quorvia::platform
