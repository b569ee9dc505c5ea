#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::string utf8(std::wstring_view text);
std::string utf8(const wchar_t* text);  // null: ""
std::wstring wide(std::string_view text);

// A text for the caller to free with CoTaskMemFree, as WebView2 hands out its texts.
HRESULT copy_out(std::wstring_view text, LPWSTR* out);
inline HRESULT copy_out(std::string_view text, LPWSTR* out) { return copy_out(wide(text), out); }

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Header names compare without letter case, as HTTP's do.
bool same_name(std::wstring_view a, std::wstring_view b);

// The value of a variable of the process's environment, or nothing when it is not set.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace standin
