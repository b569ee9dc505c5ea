#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "store/store_directory.hpp"

namespace quorvia::store {

// What a partial download of a media file holds and what its object's first answer announced.
struct PartialState {
  std::uint64_t size = 0;   // bytes received so far
  std::uint64_t total = 0;  // the object's size as first announced
  std::string validator;    // its ETag, else its Last-Modified
};

// Room a download must leave free on the store's disk: the system, the log and the page's own
// writes need it too.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{256} << 20;

// The MD5 a validator stands for: an ETag of 32 hexadecimal digits (quoted, as S3 gives for a
// single-part upload, or bare), in lower case; nullopt for anything else (a multipart ETag, a
// weak one, a date).
std::optional<std::string> md5_of_validator(std::string_view validator);

// Downloads of media files in progress, kept in the store directory beside the entries: the
// bytes in "<id>.partial", the first answer's size and validator in "<id>.partial.json". Neither
// name is a store key, so no entry, no load and no media address ever reads a partial. Only
// complete() makes one the entry "<id>": exactly its announced size, its MD5 checked when the
// validator gives one, published by one rename. A crash at any point leaves the partial or the
// complete entry, never a stored file of other bytes.
class PartialMedia {
 public:
  explicit PartialMedia(StoreDirectory& directory);

  // The partial of the media id, or nullopt when there is none (a stored entry of the id
  // removes what a crash between its rename and the clean-up left).
  Result<std::optional<PartialState>> state(std::string_view id);

  // A new, empty partial of the object announced with `total` bytes and `validator`; whatever
  // partial the id had is dropped. Refused, with nothing changed, when `total` does not fit the
  // disk's free space less what the other ids' partials still need and kFreeSpaceMargin.
  Result<void> begin(std::string_view id, std::uint64_t total, std::string_view validator);

  // Adds `piece` at `offset`, which must be where the partial ends; answers the new size. A
  // piece that would take it past its total discards the partial: those bytes are not the
  // object first announced.
  Result<std::uint64_t> append(std::string_view id, std::uint64_t offset, ByteView piece);

  // Makes the partial the entry of the id. Short of its total it stays, and the answer says so;
  // a size past it, or an MD5 other than its ETag's, discards it.
  Result<void> complete(std::string_view id);

  // Removes the partial of the id; none is not an error.
  Result<void> discard(std::string_view id);

 private:
  struct Paths;
  Result<Paths> paths_of(std::string_view id);
  Result<void> discard_at(const Paths& paths);
  Result<void> check_room_for(const Paths& paths, std::uint64_t total);
  Result<std::uint64_t> still_needed_by_others(const Paths& paths);

  StoreDirectory& directory_;
};

}  // namespace quorvia::store
