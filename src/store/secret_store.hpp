#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "platform/secret_protector.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// Small secrets kept protected for the current user ("guardar_secreto" / "leer_secreto"). Shares
// the content store's directory and key namespace; each file holds the protected blob only.
class SecretStore {
 public:
  SecretStore(StoreDirectory& directory, platform::SecretProtector& protector);

  // Decodes, protects, and only then checks the key and writes the blob.
  Result<void> guardar_secreto(std::string_view key, std::string_view data_base64);

  // The clear value (the command answers its Base64 text), or nullopt when the key has no entry.
  Result<std::optional<Bytes>> leer_secreto(std::string_view key);

 private:
  StoreDirectory& directory_;
  platform::SecretProtector& protector_;
};

}  // namespace quorvia::store
