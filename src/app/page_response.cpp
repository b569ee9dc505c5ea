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

PageResponse page_response_for_address(const platform::ShellConfig& config,
                                       const PageOrigin& origin, std::string_view address) {
  if (const auto path = origin.path_of(address)) return page_response(config, *path);
  return {.status = 404,
          .reason = "Not Found",
          .mime_type = "text/plain; charset=utf-8",
          .headers = {{"Content-Security-Policy", config.content_security_policy}},
          .body = {}};
}

std::string header_lines(const PageResponse& response) {
  std::string lines = "Content-Type: " + response.mime_type;
  for (const auto& [name, value] : response.headers) lines += "\r\n" + name + ": " + value;
  return lines;
}

}  // namespace quorvia::app
