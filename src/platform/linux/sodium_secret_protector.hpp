#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "common/bytes.hpp"
#include "platform/secret_protector.hpp"

namespace quorvia::platform {

// Protects secrets with libsodium's secretbox under a random per-user key kept in a file of mode
// 0600 (its folder, when created here, 0700). The key is made on the first protect; a blob is
// nonce || ciphertext, and one made under another key, damaged or truncated fails to unprotect.
class SodiumSecretProtector final : public SecretProtector {
 public:
  // The key file should live outside the store directory, so that no store key can name it.
  explicit SodiumSecretProtector(std::filesystem::path key_file);

  std::optional<Bytes> protect(ByteView clear) override;
  std::optional<Bytes> unprotect(ByteView blob) override;

 private:
  struct SecureFree {
    void operator()(unsigned char* key) const;
  };
  using SecureKey = std::unique_ptr<unsigned char, SecureFree>;

  // The cached key, loading it (and creating it when `create` is set) on first use.
  const unsigned char* key(bool create);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  SecureKey key_;
};

}  // namespace quorvia::platform
