#pragma once

#include "platform/secret_protector.hpp"

namespace quorvia::platform {

// DPAPI in user scope: no description, no extra entropy, never any user interface. Only the same
// Windows user can unprotect a blob; the protection rests entirely on that user's DPAPI keys.
class DpapiSecretProtector final : public SecretProtector {
 public:
  std::optional<Bytes> protect(ByteView clear) override;
  std::optional<Bytes> unprotect(ByteView blob) override;
};

}  // namespace quorvia::platform
