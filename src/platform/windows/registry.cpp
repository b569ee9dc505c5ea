/*
 * Stores single values under HKEY_CURRENT_USER. The two public functions turn a number or a string
 * into raw bytes with a registry type, and write_value opens or creates the key and sets them. The
 * key is held only for that one call.
 */
#include "platform/windows/registry.hpp"

#include <climits>
#include <memory>
#include <type_traits>

namespace quorvia::platform {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

bool write_value(std::wstring_view subkey, std::wstring_view name, DWORD type, const BYTE* data,
                 DWORD size) {
  HKEY raw = nullptr;
  // The views need not end in a NUL, which the registry calls expect, hence the std::wstring
  // copies.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(subkey).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &raw,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const UniqueKey key(raw);
  return RegSetValueExW(key.get(), std::wstring(name).c_str(), 0, type, data, size) ==
         ERROR_SUCCESS;
}

}  // namespace

bool write_current_user_dword(std::wstring_view subkey, std::wstring_view name, DWORD value) {
  return write_value(subkey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool write_current_user_string(std::wstring_view subkey, std::wstring_view name,
                               std::wstring_view value) {
  const std::wstring terminated(value);  // c_str() carries the NUL
  // In bytes, not characters: "ab" gives (2 + 1) * 2 = 6.
  const std::size_t size = (terminated.size() + 1) * sizeof(wchar_t);
  // The registry takes the size as a DWORD, so a longer string is refused before the cast could
  // cut its size short.
  if (size > ULONG_MAX) return false;
  return write_value(subkey, name, REG_SZ, reinterpret_cast<const BYTE*>(terminated.c_str()),
                     static_cast<DWORD>(size));
}

}  // namespace quorvia::platform
