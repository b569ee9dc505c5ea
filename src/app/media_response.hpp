#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/page_origin.hpp"
#include "common/result.hpp"
#include "platform/file_system.hpp"
#include "store/store_directory.hpp"

namespace quorvia::app {

// Where each shell answers the cached media files: the page's scheme, with "media." before the
// page's host. An origin apart from the page's, so that an HTML item served from it runs under a
// policy of its own and never as the page.
inline constexpr PageOrigin kWebKitMediaOrigin{"quorvia", "media.localhost"};
inline constexpr PageOrigin kWebView2MediaOrigin{"https", "media.quorvia.localhost"};

// A request an engine made for an address under a media origin.
struct MediaRequest {
  PageOrigin media_origin;  // the origin the shell serves media under
  PageOrigin page_origin;   // the page's origin, the only one allowed to read answers by fetch
  std::string_view method;  // "GET", "HEAD", ...
  // The whole address: the media origin, "/" and the media id, then "?type=" and the media's
  // MIME type, percent-encoded ("quorvia://media.localhost/<id>?type=video%2Fmp4").
  std::string_view address;
  std::optional<std::string_view> range;  // the Range header's value, when the request has one
  // For an engine that takes in a whole answer before it uses any of it: the most bytes an
  // open-ended range ("bytes=a-") gets, the engine asking again for the rest as it plays.
  std::optional<std::uint64_t> open_range_limit = std::nullopt;
};

// What a media answer sends: one stretch of a stored file, read in pieces as the engine asks for
// them, so that the file never gathers in memory. Used by one reader at a time, on any thread.
class MediaBody {
 public:
  // `file` is already at the stretch's first byte.
  MediaBody(std::unique_ptr<platform::FileReader> file, std::uint64_t length);

  // The stretch's length in bytes.
  std::uint64_t length() const { return length_; }

  // The next bytes into `into`, as many as fit and remain; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> into);

 private:
  std::unique_ptr<platform::FileReader> file_;
  std::uint64_t length_;
  std::uint64_t remaining_;
};

struct MediaResponse {
  int status = 200;
  std::string reason = "OK";
  // Content-Type first, then Content-Length and the others the answer needs (Accept-Ranges,
  // Content-Range, the policy of an HTML item, Access-Control-Allow-Origin).
  std::vector<std::pair<std::string, std::string>> headers;
  // None for HEAD and for answers without content (errors).
  std::unique_ptr<MediaBody> body;
};

// Answers the media origin from the content store: only files stored under a media id, with
// byte ranges; never another key, another file of the disk or a path out of the store.
class MediaServer {
 public:
  // Resolves the store's directory once, here: the store's first use clears leftovers of
  // interrupted writes, which must not happen while a command writes on another thread. Make it
  // before the commands run.
  explicit MediaServer(store::StoreDirectory& store);
  // Over a directory resolved elsewhere, for a process that only reads the store (the web
  // engine's media pipeline): it never clears anything.
  MediaServer(platform::FileSystem& files, Result<std::filesystem::path> directory);

  // Safe on any thread while the store's commands run elsewhere: it only opens files.
  MediaResponse answer(const MediaRequest& request) const;

 private:
  platform::FileSystem& files_;
  Result<std::filesystem::path> directory_;
};

}  // namespace quorvia::app
