#include "app/media_response.hpp"

#include <algorithm>
#include <limits>

#include "common/ascii.hpp"
#include "store/media_file_name.hpp"

namespace quorvia::app {
namespace {

// An HTML item runs as a web page of its own: its inline scripts and whatever a page of the web
// loads, eval included (widgets written for the open web use it), but nothing of the player's
// scheme, and sandboxed to scripts even when opened outside the page's frame.
constexpr std::string_view kHtmlItemPolicy =
    "default-src http: https: data: blob:; "
    "script-src http: https: data: blob: 'unsafe-inline' 'unsafe-eval'; "
    "style-src http: https: data: blob: 'unsafe-inline'; "
    "connect-src http: https: ws: wss: data: blob:; "
    "sandbox allow-scripts";

constexpr std::string_view kNoContentType = "text/plain; charset=utf-8";

struct Stretch {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// What a Range header asks of a file: all of it (no header, or one this server does not
// honour), one stretch, or nothing it has.
struct RangeChoice {
  enum class Kind { kWhole, kStretch, kUnsatisfiable } kind = Kind::kWhole;
  Stretch stretch;
};

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decimal digits, saturating: a position beyond any file still reads as beyond its end.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// One range of the bytes unit: "first-last", "first-" or "-suffix length". Several ranges or a
// malformed one are ignored, as HTTP lets a server do, and the whole file goes.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size,
                         std::optional<std::uint64_t> open_range_limit) {
  constexpr std::string_view kUnit = "bytes=";
  const RangeChoice whole;
  if (!header || header->size() < kUnit.size() ||
      !same_ignoring_case(header->substr(0, kUnit.size()), kUnit))
    return whole;
  const std::string_view range = without_blanks(header->substr(kUnit.size()));
  const std::size_t dash = range.find('-');
  if (range.find(',') != std::string_view::npos || dash == std::string_view::npos) return whole;
  const std::string_view first_text = range.substr(0, dash);
  const std::string_view last_text = range.substr(dash + 1);
  const RangeChoice unsatisfiable{.kind = RangeChoice::Kind::kUnsatisfiable, .stretch = {}};

  if (first_text.empty()) {
    const std::optional<std::uint64_t> suffix = decimal(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    const std::uint64_t length = std::min(*suffix, size);
    return {.kind = RangeChoice::Kind::kStretch, .stretch = {size - length, length}};
  }
  const std::optional<std::uint64_t> first = decimal(first_text);
  const std::optional<std::uint64_t> last =
      last_text.empty() ? std::optional(std::numeric_limits<std::uint64_t>::max())
                        : decimal(last_text);
  if (!first || !last || *last < *first) return whole;
  if (*first >= size) return unsatisfiable;
  std::uint64_t end = std::min(*last, size - 1);
  if (last_text.empty() && open_range_limit && *open_range_limit > 0) {
    end = std::min(end, *first + (*open_range_limit - 1));
  }
  return {.kind = RangeChoice::Kind::kStretch, .stretch = {*first, end - *first + 1}};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The token characters of HTTP: nothing that could end a header or start a parameter.
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

// "type/subtype", both tokens, without parameters: only such a text becomes a header value.
bool is_mime_type(std::string_view text) {
  const std::size_t slash = text.find('/');
  return slash != std::string_view::npos && is_token(text.substr(0, slash)) &&
         is_token(text.substr(slash + 1));
}

// The address's one "type" parameter, decoded, when it is a MIME type.
std::optional<std::string> requested_type(std::string_view address) {
  address = address.substr(0, std::min(address.find('#'), address.size()));
  const std::size_t question = address.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::optional<std::string> type;
  for (std::string_view rest = address.substr(question + 1);;) {
    const std::size_t amp = std::min(rest.find('&'), rest.size());
    if (const std::string_view parameter = rest.substr(0, amp); parameter.starts_with("type=")) {
      if (type) return std::nullopt;  // two types: neither is trusted
      type = percent_decoded(parameter.substr(5));
      if (!type) return std::nullopt;
    }
    if (amp == rest.size()) break;
    rest.remove_prefix(amp + 1);
  }
  if (!type || !is_mime_type(*type)) return std::nullopt;
  return type;
}

// The headers every answer carries: the page, and only the page, may read it by fetch.
void add_reading_rights(MediaResponse& response, const MediaRequest& request) {
  response.headers.emplace_back("Access-Control-Allow-Origin", request.page_origin.text());
  response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
}

MediaResponse without_content(const MediaRequest& request, int status, std::string reason) {
  MediaResponse response{.status = status, .reason = std::move(reason), .headers = {}, .body = {}};
  response.headers = {{"Content-Type", std::string(kNoContentType)}, {"Content-Length", "0"}};
  if (status == 405) response.headers.emplace_back("Allow", "GET, HEAD");
  add_reading_rights(response, request);
  return response;
}

}  // namespace

MediaBody::MediaBody(std::unique_ptr<platform::FileReader> file, std::uint64_t length)
    : file_(std::move(file)), length_(length), remaining_(length) {}

Result<std::size_t> MediaBody::read(std::span<std::uint8_t> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), remaining_));
  if (wanted == 0) return std::size_t{0};
  Result<std::size_t> read = file_->read(into.first(wanted));
  if (!read) return read;
  // Files are replaced whole, never cut: a short file is one changed behind the store's back.
  if (read.value() == 0) return Error{"the stored file ended before the bytes it was opened with"};
  remaining_ -= read.value();
  return read;
}

MediaServer::MediaServer(store::StoreDirectory& store) : MediaServer(store.files(), store.path()) {}

MediaServer::MediaServer(platform::FileSystem& files, Result<std::filesystem::path> directory)
    : files_(files), directory_(std::move(directory)) {}

MediaResponse MediaServer::answer(const MediaRequest& request) const {
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return without_content(request, 405, "Method Not Allowed");

  // The path is the media id and nothing else: no escapes, dots or separators reach the disk.
  const std::optional<std::string> path = request.media_origin.path_of(request.address);
  if (!path || !path->starts_with('/') || !store::is_media_file_name(path->substr(1))) {
    return without_content(request, 404, "Not Found");
  }
  const std::optional<std::string> type = requested_type(request.address);
  if (!type) return without_content(request, 400, "Bad Request");
  if (!directory_) return without_content(request, 500, "Internal Server Error");

  auto opened = files_.open_for_reading(directory_.value() / path->substr(1));
  if (!opened) return without_content(request, 500, "Internal Server Error");
  if (!opened.value()) return without_content(request, 404, "Not Found");
  std::unique_ptr<platform::FileReader> file = std::move(*opened.value());
  const std::uint64_t size = file->size();

  const RangeChoice range = choose_range(request.range, size, request.open_range_limit);
  if (range.kind == RangeChoice::Kind::kUnsatisfiable) {
    MediaResponse response = without_content(request, 416, "Range Not Satisfiable");
    response.headers.insert(
        response.headers.begin() + 2,
        {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes */" + std::to_string(size)}});
    return response;
  }
  const bool partial = range.kind == RangeChoice::Kind::kStretch;
  const Stretch stretch = partial ? range.stretch : Stretch{0, size};

  MediaResponse response{.status = partial ? 206 : 200,
                         .reason = partial ? "Partial Content" : "OK",
                         .headers = {},
                         .body = {}};
  response.headers = {{"Content-Type", *type},
                      {"Content-Length", std::to_string(stretch.length)},
                      {"Accept-Ranges", "bytes"}};
  if (partial) {
    response.headers.emplace_back("Content-Range",
                                  "bytes " + std::to_string(stretch.first) + "-" +
                                      std::to_string(stretch.first + stretch.length - 1) + "/" +
                                      std::to_string(size));
  }
  if (same_ignoring_case(*type, "text/html")) {
    response.headers.emplace_back("Content-Security-Policy", std::string(kHtmlItemPolicy));
  }
  add_reading_rights(response, request);
  if (head) return response;

  if (stretch.first != 0) {
    if (Result<void> moved = file->skip_to(stretch.first); !moved) {
      return without_content(request, 500, "Internal Server Error");
    }
  }
  response.body = std::make_unique<MediaBody>(std::move(file), stretch.length);
  return response;
}

}  // namespace quorvia::app
