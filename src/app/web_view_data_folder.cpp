#include "app/web_view_data_folder.hpp"

namespace quorvia::app {

Result<std::filesystem::path> web_view_data_folder(
    const std::optional<std::filesystem::path>& local_application_data,
    std::string_view identifier) {
  // A relative folder would put the engine's files wherever the program happens to start.
  if (!local_application_data || !local_application_data->is_absolute())
    return Error{"the user's local application data folder is unknown"};
  return *local_application_data / std::filesystem::path(identifier) / "web-view";
}

}  // namespace quorvia::app
