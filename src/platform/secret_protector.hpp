#pragma once

#include <optional>

#include "common/bytes.hpp"

namespace quorvia::platform {

// Protects small secrets for the current user without any user interface. A blob made by
// protect() is readable by unprotect() only for the same user; a foreign, damaged or
// truncated blob fails.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual std::optional<Bytes> protect(ByteView clear) = 0;
  virtual std::optional<Bytes> unprotect(ByteView blob) = 0;
};

}  // namespace quorvia::platform
