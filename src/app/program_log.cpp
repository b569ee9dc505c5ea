#include "app/program_log.hpp"

#include <chrono>

#include "log/log_folder.hpp"

namespace quorvia::app {

std::unique_ptr<log::Log> open_program_log(platform::HostPlatform& os, std::string_view identifier,
                                           TextSink& standard_error) {
  const log::Clock clock = [] { return std::chrono::system_clock::now(); };
  std::unique_ptr<log::LogWriter> writer;
  if (auto folder = log::log_folder(*os.folders, identifier)) {
    writer = std::make_unique<log::LogWriter>(*os.files, *folder, clock, standard_error);
  } else {
    standard_error.write("No log is kept: this user has no folder for it\n");
  }
  return std::make_unique<log::Log>(standard_error, std::move(writer), clock);
}

}  // namespace quorvia::app
