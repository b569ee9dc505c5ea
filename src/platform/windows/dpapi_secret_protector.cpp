#include "platform/windows/dpapi_secret_protector.hpp"

#include <windows.h>
// windows.h first: dpapi.h builds on it.
#include <dpapi.h>

#include <climits>
#include <memory>

namespace quorvia::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(BYTE* data) const { LocalFree(data); }
};

std::optional<DATA_BLOB> input_blob(ByteView bytes) {
  if (bytes.size() > ULONG_MAX) return std::nullopt;
  // An empty value still needs a valid pointer.
  static const BYTE kNothing = 0;
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   const_cast<BYTE*>(bytes.empty() ? &kNothing : bytes.data())};
}

// Copies the system's buffer and releases it; `wipe` clears it first (a clear secret).
Bytes take(DATA_BLOB& out, bool wipe) {
  const std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
  Bytes copy(out.pbData, out.pbData + out.cbData);
  if (wipe && out.cbData > 0) SecureZeroMemory(out.pbData, out.cbData);
  return copy;
}

}  // namespace

std::optional<Bytes> DpapiSecretProtector::protect(ByteView clear) {
  std::optional<DATA_BLOB> in = input_blob(clear);
  DATA_BLOB out{};
  if (!in || !CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                               &out)) {
    return std::nullopt;
  }
  return take(out, false);
}

std::optional<Bytes> DpapiSecretProtector::unprotect(ByteView blob) {
  std::optional<DATA_BLOB> in = input_blob(blob);
  DATA_BLOB out{};
  if (!in || !CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  return take(out, true);
}

}  // namespace quorvia::platform
