#include "store/content_store.hpp"

#include <filesystem>

namespace quorvia::store {
ContentStore::ContentStore(StoreDirectory& directory) : directory_(directory) {}

Result<void> ContentStore::save_to_disk(std::string_view key, std::string_view data_base64) {
  PendingValue value(directory_);
  value.write(data_base64);
  return value.save_as(key);
}

std::unique_ptr<PendingValue> ContentStore::pending_value() {
  return std::make_unique<PendingValue>(directory_);
}

Result<std::optional<std::unique_ptr<platform::FileReader>>> ContentStore::load_from_disk(
    std::string_view key) {
  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};
  return directory_.files().open_for_reading(path.value());
}

}  // namespace quorvia::store
