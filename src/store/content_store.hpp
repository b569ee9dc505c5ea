#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "store/pending_value.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// Byte values kept on disk under short keys ("save_to_disk" / "load_from_disk"). One file per
// key, holding the value's bytes exactly; the directory is the whole state.
class ContentStore {
 public:
  explicit ContentStore(StoreDirectory& directory);

  // Decodes the Base64 text in pieces straight into the entry's replacement (see PendingValue).
  // A bad value wins over a bad key.
  Result<void> save_to_disk(std::string_view key, std::string_view data_base64);

  // The same save for a value whose text is still arriving: write it, then save_as(key).
  std::unique_ptr<PendingValue> pending_value();

  // The entry, open to be read in pieces (the command answers its bytes' Base64 text), or
  // nullopt when the key has no entry.
  Result<std::optional<std::unique_ptr<platform::FileReader>>> load_from_disk(std::string_view key);

 private:
  StoreDirectory& directory_;
};

}  // namespace quorvia::store
