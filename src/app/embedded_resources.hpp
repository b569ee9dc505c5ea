#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvia::app {

// One page file compiled into the executable, Brotli-compressed.
struct EmbeddedResource {
  std::string_view path;  // "/index.html", "/assets/..."
  std::string_view mime_type;
  std::size_t size;  // decompressed
  std::span<const std::uint8_t> brotli;
};

// Both defined by the file that the build generates from the built page.
std::span<const EmbeddedResource> embedded_page_resources();
std::string_view embedded_build_config();

}  // namespace quorvia::app
