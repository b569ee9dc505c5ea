#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "platform/shell.hpp"

namespace quorvia::app {

// What a shell answers to a request for a page resource, whatever its engine.
struct PageResponse {
  int status = 200;
  std::string reason = "OK";
  std::string mime_type;
  // Headers besides Content-Type: the content security policy.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

// The resource at `path` ("/" and unknown paths answer the document) with the page's policy.
PageResponse page_response(const platform::ShellConfig& config, std::string_view path);

// Every header of the response, Content-Type first, as "Name: value" lines joined by CRLF.
std::string header_lines(const PageResponse& response);

}  // namespace quorvia::app
