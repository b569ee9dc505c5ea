#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/text_sink.hpp"
#include "platform/file_system.hpp"
#include "store/base64.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// A content-store value whose Base64 text arrives in pieces, decoded as it comes. The first
// megabyte of text is decoded into memory; a longer value goes on into a replacement file in
// the store directory, so the bytes never gather in memory. save_as() then makes it the entry
// of a key, which may be known only once the whole text has been read.
class PendingValue final : public TextSink {
 public:
  explicit PendingValue(StoreDirectory& directory);

  // Takes the next piece of Base64 text.
  void write(std::string_view piece) override;

  // Writes the value as the key's entry, once. The errors come in the order of a save:
  // the Base64 decoder's, then the key's and the directory's, then the disk's.
  Result<void> save_as(std::string_view key);

  // The decoded bytes instead (a value that turned out to be meant for another command), or the
  // decoder's error.
  Result<Bytes> take_bytes();

 private:
  void spill();

  StoreDirectory& directory_;
  base64::Decoder decoder_;
  Bytes decoded_;  // bytes not yet handed to the file
  std::size_t text_seen_ = 0;
  std::unique_ptr<platform::FileReplacement> file_;  // dropped uncommitted: nothing changes
  std::optional<Error> file_failure_;
};

}  // namespace quorvia::store
