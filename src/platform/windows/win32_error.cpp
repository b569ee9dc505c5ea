/*
 * Turns a system error code into UTF-8 text: the system allocates a wide message, which is trimmed
 * and narrowed, and os_error_text adds the code in decimal.
 */
#include "platform/windows/win32_error.hpp"

#include <memory>
#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace quorvia::platform {
namespace {

// FORMAT_MESSAGE_ALLOCATE_BUFFER hands out memory that must be released with LocalFree, not
// delete.
struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string system_message(DWORD code) {
  wchar_t* raw = nullptr;
  // With that flag the buffer argument is really the address of a pointer, hence the cast.
  // Placeholders such as %1 stay in the text, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
  if (length == 0 || raw == nullptr) return "Unknown error";
  std::wstring_view message(raw, length);
  // The system's texts end in a line break.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  return narrow(message).value_or("Unknown error");
}

std::string os_error_text(DWORD code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorvia::platform
