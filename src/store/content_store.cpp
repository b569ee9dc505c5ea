#include "store/content_store.hpp"

#include <filesystem>
#include <memory>

#include "store/base64.hpp"

namespace quorvia::store {
namespace {

// Base64 text decoded per step (whole quads). Bytes reach the disk one step behind the text.
constexpr std::size_t kPieceChars = 1024 * 1024;

// The value's bytes as they are decoded, into the entry's replacement once one can be opened.
// The first failure of the key, the directory or the disk is kept for after the whole value is
// known valid, since a bad value's text comes first.
class EntryWriter {
 public:
  EntryWriter(StoreDirectory& directory, std::string_view key) : directory_(directory), key_(key) {}

  void write(Bytes& piece) {
    if (!failure_ && (file_ || open())) {
      if (Result<void> written = file_->write(piece); !written) failure_ = Error{written.error()};
    }
    piece.clear();
  }

  Result<void> commit() {
    if (failure_) return *failure_;
    return file_->commit();
  }

 private:
  bool open() {
    Result<std::filesystem::path> path = directory_.entry_path(key_);
    if (!path) {
      failure_ = Error{path.error()};
      return false;
    }
    auto begun = directory_.files().begin_replacement(path.value());
    if (!begun) {
      failure_ = Error{begun.error()};
      return false;
    }
    file_ = std::move(begun).value();
    return true;
  }

  StoreDirectory& directory_;
  std::string_view key_;
  std::unique_ptr<platform::FileReplacement> file_;  // dropped uncommitted: nothing changes
  std::optional<Error> failure_;
};

}  // namespace

ContentStore::ContentStore(StoreDirectory& directory) : directory_(directory) {}

Result<void> ContentStore::save_to_disk(std::string_view key, std::string_view data_base64) {
  base64::Decoder decoder;
  EntryWriter entry(directory_, key);
  Bytes piece;
  piece.reserve(kPieceChars / 4 * 3 + 3);
  for (std::size_t at = 0; at < data_base64.size();) {
    // Once the value is known bad, only its length and last byte still matter to the error.
    const std::string_view text =
        decoder.failed() ? data_base64.substr(at) : data_base64.substr(at, kPieceChars);
    decoder.feed(text, piece);
    at += text.size();
    if (decoder.failed()) {
      piece.clear();
    } else if (at < data_base64.size()) {
      entry.write(piece);
    }
  }
  if (Result<void> valid = decoder.finish(piece); !valid) return valid;
  entry.write(piece);
  return entry.commit();
}

Result<std::optional<Bytes>> ContentStore::load_from_disk(std::string_view key) {
  Result<std::filesystem::path> path = directory_.entry_path(key);
  if (!path) return Error{path.error()};
  return directory_.files().read_file(path.value());
}

}  // namespace quorvia::store
