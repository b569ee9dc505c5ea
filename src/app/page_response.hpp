#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/page_origin.hpp"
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

// The answer to a request a shell caught for the page's origin: the resource at the address's
// path, or 404 Not Found (no body) when the address is not under `origin` (or is no address).
// Such a request is always answered: one left unanswered would go on to the network.
PageResponse page_response_for_address(const platform::ShellConfig& config,
                                       const PageOrigin& origin, std::string_view address);

// Headers as "Name: value" lines joined by CRLF, the form WebView2 takes them in. A line break
// inside a name or a value becomes a space: no value can add a header of its own.
std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers);

// Every header of the response, Content-Type first, as above.
std::string header_lines(const PageResponse& response);

}  // namespace quorvia::app
