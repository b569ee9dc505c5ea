#pragma once

#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// Byte values kept on disk under short keys ("save_to_disk" / "load_from_disk"). One file per
// key, holding the value's bytes exactly; the directory is the whole state.
class ContentStore {
 public:
  explicit ContentStore(StoreDirectory& directory);

  // Decodes the Base64 text in pieces straight into the file's replacement. A bad value wins
  // over a bad key, and a value that fits in one piece touches nothing before it is known good.
  Result<void> save_to_disk(std::string_view key, std::string_view data_base64);

  // The value's bytes (the command answers their Base64 text), or nullopt when the key has no
  // entry.
  Result<std::optional<Bytes>> load_from_disk(std::string_view key);

 private:
  StoreDirectory& directory_;
};

}  // namespace quorvia::store
