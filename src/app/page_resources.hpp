#pragma once

#include <map>
#include <span>
#include <string_view>

#include "app/embedded_resources.hpp"
#include "platform/shell.hpp"

namespace quorvia::app {

// The page's files as served under the host's own origin: decompressed on request; the root
// path and every unknown path answer the document.
class PageResources {
 public:
  static constexpr std::string_view kDocument = "/index.html";

  // Fails when the document is missing or a file cannot be decompressed to its recorded size.
  static Result<PageResources> load(std::span<const EmbeddedResource> resources);

  platform::ServedResource serve(std::string_view path) const;

 private:
  explicit PageResources(std::map<std::string_view, EmbeddedResource> by_path);

  std::map<std::string_view, EmbeddedResource> by_path_;
};

}  // namespace quorvia::app
