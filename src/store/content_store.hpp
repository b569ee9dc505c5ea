#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Removes the media files of ids not in `keep`, and their partial downloads' files, and answers
  // how many files went. Only entries named as media files, and their partials' files, are
  // candidates (see media_id_of_file): the last-known content, the
  // screen-off flag, secrets, temporaries of saves in flight and anything else stay. Ids are
  // compared without letter case, as the Windows file system names files. A failed removal does
  // not stop the others; the first failure is then the answer.
  Result<std::size_t> remove_unused_media(const std::vector<std::string>& keep);

 private:
  StoreDirectory& directory_;
};

}  // namespace quorvia::store
