/*
 * Converts text between UTF-16 and UTF-8 with two calls of the system converter each way: the
 * first, given no buffer, only measures, and the second fills a string of that size.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace quorvia::platform {

std::optional<std::string> narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(utf16.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length,
                                        nullptr, 0, nullptr, nullptr);
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the measuring call with 0; empty input
  // has already returned above.
  if (bytes == 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, text.data(), bytes,
                      nullptr, nullptr);
  return text;
}

std::wstring widen(std::string_view utf8) {
  // Input beyond INT_MAX bytes also gives an empty string, as the converter takes its length as an
  // int.
  if (utf8.empty() || utf8.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (units == 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), units);
  return text;
}

}  // namespace quorvia::platform
