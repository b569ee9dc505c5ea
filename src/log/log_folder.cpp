#include "log/log_folder.hpp"

namespace quorvia::log {

std::optional<std::filesystem::path> log_folder(const platform::UserFolders& folders,
                                                std::string_view identifier) {
  const std::optional<std::filesystem::path> state = folders.local_state();
  if (!state || !state->is_absolute()) return std::nullopt;
  return *state / std::filesystem::path(identifier) / "logs";
}

}  // namespace quorvia::log
