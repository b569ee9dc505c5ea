#include "store/content_store.hpp"

#include <filesystem>

#include "store/base64.hpp"

namespace quorvia::store {

ContentStore::ContentStore(StoreDirectory& directory) : directory_(directory) {}

Result<void> ContentStore::save_to_disk(std::string_view key, std::string_view data_base64) {
  Result<Bytes> value = base64::decode(data_base64);
  if (!value) return Error{value.error()};

  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};

  return directory_.files().replace_file(path.value(), value.value());
}

Result<std::optional<std::string>> ContentStore::load_from_disk(std::string_view key) {
  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};

  Result<std::optional<Bytes>> content = directory_.files().read_file(path.value());
  if (!content) return Error{content.error()};
  if (!content.value()) return std::optional<std::string>{};
  return std::optional<std::string>{base64::encode(*content.value())};
}

}  // namespace quorvia::store
