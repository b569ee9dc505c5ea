#include "app/page_response.hpp"

namespace quorvia::app {

PageResponse page_response(const platform::ShellConfig& config, std::string_view path) {
  platform::ServedResource resource = config.serve(path);
  return {.status = 200,
          .reason = "OK",
          .mime_type = std::move(resource.mime_type),
          .headers = {{"Content-Security-Policy", config.content_security_policy}},
          .body = std::move(resource.body)};
}

std::string header_lines(const PageResponse& response) {
  std::string lines = "Content-Type: " + response.mime_type;
  for (const auto& [name, value] : response.headers) lines += "\r\n" + name + ": " + value;
  return lines;
}

}  // namespace quorvia::app
