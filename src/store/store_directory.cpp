#include "store/store_directory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "store/temporary_file_name.hpp"

namespace quorvia::store {

StoreDirectory::StoreDirectory(StoreLocation location) : location_(std::move(location)) {}

Result<std::filesystem::path> StoreDirectory::entry_path(std::string_view key) {
  Result<std::filesystem::path> path = store_path_for(location_, key);
  if (path && !cleaned_) remove_leftover_temporaries(path.value().parent_path());
  return path;
}

Result<std::filesystem::path> StoreDirectory::path() {
  Result<std::filesystem::path> directory = store_directory_for(location_);
  if (directory && !cleaned_) remove_leftover_temporaries(directory.value());
  return directory;
}

// Best effort: a failure leaves the leftovers for the next attempt and never fails the command.
// Commands run one at a time, so none of this process's own writes is in flight here.
void StoreDirectory::remove_leftover_temporaries(const std::filesystem::path& directory) {
  Result<std::vector<std::string>> names = location_.files.list_files(directory);
  if (!names) return;
  for (const std::string& name : names.value()) {
    if (is_temporary_file_name(name)) (void)location_.files.remove_file(directory / name);
  }
  cleaned_ = true;
}

}  // namespace quorvia::store
