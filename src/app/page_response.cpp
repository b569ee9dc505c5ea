/*
 * Turns a request for the page into a full answer and writes headers as text. A shell may start
 * from a path or from a whole address; the latter is first reduced to a path by the origin, and
 * only then is the resource asked for. Both ways attach the page's policy, the 404 included.
 */
#include "app/page_response.hpp"

#include <algorithm>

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

std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) {
    // A written line holds at least ": ", so `lines` is empty only before the first header and no
    // CRLF ends the text.
    if (!lines.empty()) lines += "\r\n";
    std::string line = name + ": " + value;
    // Cleaned line by line before joining, so the CRLFs between headers stay. Each character is
    // replaced by itself: "\r\n" becomes two spaces.
    std::ranges::replace_if(
        line, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    lines += line;
  }
  return lines;
}

std::string header_lines(const PageResponse& response) {
  // The type is kept apart from the other headers, so it is put in front here; `response` stays
  // unchanged.
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", response.mime_type}};
  headers.insert(headers.end(), response.headers.begin(), response.headers.end());
  return header_lines(headers);
}

}  // namespace quorvia::app
