#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// Byte values kept on disk under short keys ("save_to_disk" / "load_from_disk"). One file per
// key, holding the value's bytes exactly; the directory is the whole state.
class ContentStore {
 public:
  explicit ContentStore(StoreDirectory& directory);

  // The Base64 text is decoded before the key is looked at, so a bad value wins over a bad key.
  Result<void> save_to_disk(std::string_view key, std::string_view data_base64);

  // The value as Base64 text, or nullopt when the key has no entry.
  Result<std::optional<std::string>> load_from_disk(std::string_view key);

 private:
  StoreDirectory& directory_;
};

}  // namespace quorvia::store
