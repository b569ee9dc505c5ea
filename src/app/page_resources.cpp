/*
 * Holds the compressed page files by path and unpacks one for each request. Loading unpacks every
 * file once as a trial and drops the result, so a damaged file is found at start-up, and serving
 * can rely on both the data and the document being there.
 */
#include "app/page_resources.hpp"

#include <brotli/decode.h>

#include <optional>
#include <string>
#include <utility>

namespace quorvia::app {
namespace {

std::optional<Bytes> decompress(const EmbeddedResource& resource) {
  Bytes out(resource.size);
  // In: the room in the buffer; out: the bytes written.
  std::size_t size = out.size();
  auto status =
      BrotliDecoderDecompress(resource.brotli.size(), resource.brotli.data(), &size, out.data());
  // The size is compared too, because a stream that unpacks to fewer bytes succeeds and would
  // leave zeros at the end.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != resource.size) return std::nullopt;
  return out;
}

}  // namespace

Result<PageResources> PageResources::load(std::span<const EmbeddedResource> resources) {
  std::map<std::string_view, EmbeddedResource> by_path;
  for (const auto& resource : resources) {
    if (!decompress(resource))
      return Error{"page resource " + std::string(resource.path) + " is damaged"};
    // The key is a view, so the characters of the path must outlive this object. For a repeated
    // path the first entry stays.
    by_path.emplace(resource.path, resource);
  }
  if (!by_path.contains(kDocument)) return Error{"the page has no " + std::string(kDocument)};
  return PageResources(std::move(by_path));
}

PageResources::PageResources(std::map<std::string_view, EmbeddedResource> by_path)
    : by_path_(std::move(by_path)) {}

platform::ServedResource PageResources::serve(std::string_view path) const {
  auto found = by_path_.find(path);
  // at() cannot throw here: load() refuses a set without the document. Paths match exactly, case
  // included.
  const EmbeddedResource& resource =
      found == by_path_.end() ? by_path_.at(kDocument) : found->second;
  // Checked whole in load(), so decompression cannot fail here.
  return {std::string(resource.mime_type), *decompress(resource)};
}

}  // namespace quorvia::app
