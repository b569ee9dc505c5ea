/*
 * Saves, loads and sweeps the files of one store directory, holding nothing but a reference to it,
 * so there is no list of entries in memory to keep in step. Saving goes through a PendingValue,
 * which takes the text first and the key last, while loading turns the key into a path and opens
 * it. The sweep starts from the directory listing instead of from keys, and media_id_of_file
 * decides which names it may touch.
 */
#include "store/content_store.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "store/media_file_name.hpp"

namespace quorvia::store {
namespace {

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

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

namespace quorvia::store {

Result<std::size_t> ContentStore::remove_unused_media(const std::vector<std::string>& keep) {
  Result<std::filesystem::path> directory = directory_.path();
  if (!directory) return Error{directory.error()};
  Result<std::vector<std::string>> names = directory_.files().list_files(directory.value());
  if (!names) return Error{names.error()};

  // Folding the ids once leaves one lookup per file. An empty `keep` makes every media file in the
  // directory a candidate.
  std::set<std::string> kept;
  for (const std::string& id : keep) kept.insert(ascii_lower(id));

  std::size_t removed = 0;
  std::optional<Error> first_failure;
  for (const std::string& name : names.value()) {
    // A partial download goes with its media: resumed while the id is in use, removed after.
    const std::optional<std::string_view> id = media_id_of_file(name);
    if (!id || kept.contains(ascii_lower(*id))) continue;
    // The id is a valid key, and the name came from the directory itself: the path is the
    // file's own.
    Result<std::filesystem::path> entry = directory_.entry_path(*id);
    // The listed name replaces the last part of the entry's path: for "<id>.partial" the entry
    // path itself would point at the media, not at its partial.
    Result<void> gone = entry ? directory_.files().remove_file(entry.value().parent_path() / name)
                              : Result<void>(Error{entry.error()});
    if (gone) {
      ++removed;
    } else if (!first_failure) {
      first_failure = Error{gone.error()};
    }
  }
  // An error takes the place of the count, so the caller cannot tell from it how many files went.
  if (first_failure) return *first_failure;
  return removed;
}

}  // namespace quorvia::store
