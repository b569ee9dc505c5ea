/*
 * Puts a protection step between Base64 values and the files of the store directory: saving
 * decodes, protects and replaces the entry, and reading fetches the blob and unprotects it. The
 * clear value is not handed to the file system. Both collaborators are held by reference and must
 * outlive the store.
 */
#include "store/secret_store.hpp"

#include <filesystem>

#include "store/base64.hpp"

namespace quorvia::store {
namespace {

// The protector reports failure as an empty optional with no reason, so these fixed texts are the
// answer.
constexpr std::string_view kProtectFailed = "CryptProtectData falló";
constexpr std::string_view kUnprotectFailed = "CryptUnprotectData falló";

}  // namespace

SecretStore::SecretStore(StoreDirectory& directory, platform::SecretProtector& protector)
    : directory_(directory), protector_(protector) {}

Result<void> SecretStore::guardar_secreto(std::string_view key, std::string_view data_base64) {
  Result<Bytes> value = base64::decode(data_base64);
  if (!value) return Error{value.error()};

  const std::optional<Bytes> blob = protector_.protect(value.value());
  if (!blob) return Error{std::string(kProtectFailed)};

  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};

  return directory_.files().replace_file(path.value(), *blob);
}

Result<std::optional<Bytes>> SecretStore::leer_secreto(std::string_view key) {
  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};

  Result<std::optional<Bytes>> blob = directory_.files().read_file(path.value());
  if (!blob) return Error{blob.error()};
  // No entry is a success without a value and must return here; further down, an empty optional
  // from unprotect() means failure.
  if (!blob.value()) return std::optional<Bytes>{};

  std::optional<Bytes> clear = protector_.unprotect(*blob.value());
  if (!clear) return Error{std::string(kUnprotectFailed)};
  return clear;
}

}  // namespace quorvia::store
