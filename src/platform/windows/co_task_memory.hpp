#pragma once

#include <windows.h>
// windows.h first: objbase.h builds on it.
#include <objbase.h>

#include <memory>

namespace quorvia::platform {

// Texts that a system or COM call hands over for the caller to free with CoTaskMemFree.
struct CoTaskMemFreeDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using CoTaskText = std::unique_ptr<wchar_t, CoTaskMemFreeDeleter>;

}  // namespace quorvia::platform
