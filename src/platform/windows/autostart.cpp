/*
 * Registers the running program to start at sign-in. The path lookup feeds the quoting step, whose
 * result is written to the current user's registry; a failure in either of the first two steps
 * ends the work before the registry is touched.
 */
#include "platform/windows/autostart.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/registry.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvia::platform {
namespace {

constexpr std::wstring_view kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::wstring_view kRunValueName = L"Quorvia";
// Long paths reach 32767 UTF-16 units.
constexpr DWORD kMaxPathUnits = 32768;

}  // namespace

std::optional<std::wstring> running_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it complete.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // Cut at the buffer's end: try again with more room.
    if (buffer.size() >= kMaxPathUnits) return std::nullopt;
    // Doubling from 260 passes 16640 and ends at 33280, the first size above the limit.
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::wstring> run_value_data(std::wstring_view executable_path) {
  // The narrowed text is not used; the conversion serves only as a test of the path.
  if (executable_path.empty() || !narrow(executable_path)) return std::nullopt;
  return L"\"" + std::wstring(executable_path) + L"\"";
}

bool register_run_value() {
  const std::optional<std::wstring> path = running_executable_path();
  if (!path) return false;
  const std::optional<std::wstring> data = run_value_data(*path);
  if (!data) return false;
  return write_current_user_string(kRunKey, kRunValueName, *data);
}

}  // namespace quorvia::platform
