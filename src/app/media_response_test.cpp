/*
 * Checks how MediaServer turns an engine's request into a status, headers and a body, and how
 * MediaBody then hands out the bytes, all against an in-memory file system. The fixture fills a
 * fake store beside files that must stay out of reach, builds one server over it, and ask() sends
 * a request through answer(). header() and body_text() take the response apart, and the disk's
 * record of opened paths shows when a refusal came before any file was touched. The tests after
 * the fixture's own build their parts by hand, because they need a shrinking file, a leftover to
 * clear or no directory at all.
 */
#include "app/media_response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/fakes.hpp"

namespace quorvia::app {
namespace {

using fakes::FixedFolders;
using fakes::MemoryFileSystem;

// Must equal the directory that StoreDirectory resolves from the "/data" folder and the
// "com.quorvia.windows" name given below. If the two drift apart, the files placed here are not
// found and the tests that expect 200 get 404.
const std::filesystem::path kStoreDir = "/data/com.quorvia.windows/content-cache";
// 36 characters with the dashes. The refusal test drops the first one (35) or adds one (37) to
// show that near misses do not count as ids.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The query is appended as it stands, so a test can pass an empty one, a malformed one or one with
// a fragment. The default carries a valid type, since without one even a stored id is answered
// with 400.
std::string address_of(std::string_view id, std::string_view query = "?type=video%2Fmp4") {
  return kWebKitMediaOrigin.address(id) + std::string(query);
}

// The header's value, or nullopt when the answer has none.
std::optional<std::string> header(const MediaResponse& response, std::string_view name) {
  // Names are compared exactly, case included, and the first match wins. The value is returned as
  // a copy, so it may outlive a temporary response.
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The whole body, read in small pieces as an engine would read a large one.
std::string body_text(MediaResponse& response, std::size_t piece_size = 3) {
  // The response must have a body: the pointer is used without a check, so callers with an error
  // or a HEAD answer must not come here.
  std::string text;
  std::vector<std::uint8_t> piece(piece_size);
  for (;;) {
    Result<std::size_t> read = response.body->read(piece);
    if (!read) {
      // A non-fatal failure, because gtest's fatal ones can only be used in functions that return
      // void. The text read so far goes back, so the caller's comparison shows how far the body
      // got.
      ADD_FAILURE() << read.error();
      return text;
    }
    if (read.value() == 0) return text;
    // Only the bytes just read count, since the buffer keeps older ones. Ten bytes in pieces of 3
    // arrive as "012", "345", "678" and "9", and after the last read the buffer holds "978".
    text.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read.value()));
  }
}

// Fresh for each test, so a test may replace files or set disk errors without touching another.
// The files are added after the server member is built, which works because answer() looks a file
// up only when it is asked.
struct MediaServerTest : testing::Test {
  MediaServerTest() {
    disk.files[kStoreDir / kId] = bytes_of("0123456789");
    // This key and the next lie in the store's own directory but are not media ids, so only the
    // check of the name keeps them from being served.
    disk.files[kStoreDir / "ultimo-contenido-conocido"] = bytes_of("{}");
    disk.files[kStoreDir / "sesion-dsp-token"] = bytes_of("sealed");
    // One level above the store, where "../secreto" would lead if an address could climb out of
    // it.
    disk.files["/data/com.quorvia.windows/secreto"] = bytes_of("outside the store");
  }

  MediaResponse ask(std::string_view address, std::optional<std::string_view> range = {},
                    std::string_view method = "GET") {
    // The limit for open-ended ranges stays unset here, so "bytes=7-" runs to the end of the file.
    // The views in the request need to last only for this call, as the response holds strings of
    // its own.
    return server.answer({.media_origin = kWebKitMediaOrigin,
                          .page_origin = kWebKitPageOrigin,
                          .method = method,
                          .address = address,
                          .range = range});
  }

  // The order of these members matters: the directory is built from the folders and the disk, and
  // the server resolves the directory in its constructor. They are also destroyed in reverse, so
  // the server never outlives the disk it refers to.
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  store::StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  MediaServer server{directory};
};

TEST_F(MediaServerTest, AnswersOnlyAMediaIdOfTheStoreAndOpensNothingElse) {
  // The addresses with a query carry a valid type, so the refusal can only come from the origin or
  // the path. The last two have no type and still expect 404 rather than 400, which fixes the
  // order: the path is checked before the type.
  const std::string under = kWebKitMediaOrigin.text();
  const std::vector<std::string> refused = {
      under + "/ultimo-contenido-conocido?type=video%2Fmp4",
      under + "/sesion-dsp-token?type=video%2Fmp4",
      under + "/..?type=video%2Fmp4",
      under + "/%2e%2e?type=video%2Fmp4",
      under + "/%2E%2E%2Fsecreto?type=video%2Fmp4",
      under + "/..%2Fsecreto?type=video%2Fmp4",
      under + "/?type=video%2Fmp4",
      under + "?type=video%2Fmp4",
      under + "/" + std::string(kId) + "/extra?type=video%2Fmp4",
      under + "/x/" + std::string(kId) + "?type=video%2Fmp4",
      under + "/" + std::string(kId) + "%2F..%2Fsecreto?type=video%2Fmp4",
      under + "/" + std::string(kId.substr(1)) + "?type=video%2Fmp4",
      under + "/" + std::string(kId) + "0?type=video%2Fmp4",
      // The same id under another origin, or a host that only starts like the media host.
      kWebKitPageOrigin.address(kId) + "?type=video%2Fmp4",
      "quorvia://media.localhost.example/" + std::string(kId) + "?type=video%2Fmp4",
      "quorvia://media.localhost:80/" + std::string(kId) + "?type=video%2Fmp4",
      "https://media.quorvia.localhost/" + std::string(kId) + "?type=video%2Fmp4",
      "",
      "not an address",
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    MediaResponse response = ask(address);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.body, nullptr);
    EXPECT_EQ(header(response, "Content-Length"), "0");
  }
  // The status alone would not prove this, because a name looked up on the disk and not found also
  // gives 404.
  EXPECT_TRUE(disk.opened.empty());

  // A media id the store does not hold is looked for in the store only.
  constexpr std::string_view kMissing = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  MediaResponse missing = ask(address_of(kMissing));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, nullptr);
  // The lookup is recorded even though it found nothing, so the whole list shows a single attempt,
  // at the id directly under the store.
  EXPECT_EQ(disk.opened, std::vector<std::filesystem::path>{kStoreDir / kMissing});
}

TEST_F(MediaServerTest, AMediaIdInCapitalsIsOneToo) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // The lower-case file from the fixture is still there with other bytes. Reading "upper" back
  // shows that the id is used as written and not folded to one case.
  disk.files[kStoreDir / upper] = bytes_of("upper");
  MediaResponse response = ask(address_of(upper));
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(body_text(response), "upper");
}

TEST_F(MediaServerTest, TheTypeParameterBecomesTheContentTypeOnlyWhenItIsAMimeType) {
  // An encoded and a plain slash give the same type, a "+" stays a plus instead of becoming a
  // space, other parameters are skipped, and the fragment is cut off before the query is read.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"?type=video%2Fmp4", "video/mp4"},
      {"?type=video/mp4", "video/mp4"},
      {"?type=image%2Fsvg%2Bxml", "image/svg+xml"},
      {"?type=image/svg+xml", "image/svg+xml"},
      {"?v=2&type=audio%2Fmpeg&x", "audio/mpeg"},
      {"?type=application%2Fvnd.ms-excel#fragment", "application/vnd.ms-excel"},
  };
  for (const auto& [query, type] : accepted) {
    SCOPED_TRACE(query);
    MediaResponse response = ask(address_of(kId, query));
    EXPECT_EQ(response.status, 200);
    ASSERT_FALSE(response.headers.empty());
    // Checks the position as well as the value, since Content-Type is promised as the first
    // header.
    EXPECT_EQ(response.headers.front(),
              (std::pair<std::string, std::string>{"Content-Type", type}));
  }

  // Decoding comes before the MIME check, so an encoded line break, space, semicolon or zero byte
  // is judged as the character itself and cannot slip into a header. Broken escapes ("%2" at the
  // end, "%zz") fail the decoding, and two types are refused even when both are valid.
  const std::vector<std::string> refused = {
      "",
      "?",
      "?kind=video%2Fmp4",
      "?type=",
      "?type=video",
      "?type=video%2F",
      "?type=%2Fmp4",
      "?type=video%2Fmp4%3B%20codecs%3Davc1",
      "?type=video%2Fmp4;codecs=avc1",
      "?type=video%2Fmp4%0D%0ASet-Cookie:%20a=b",
      "?type=video%2Fmp4%0A",
      "?type=video%2Fmp4%20",
      "?type=video%2Fmp4%00",
      "?type=text%2Fhtml%2Fx",
      "?type=v%C3%ADdeo%2Fmp4",
      "?type=video%2",
      "?type=video%zzmp4",
      "?type=video%2Fmp4&type=text%2Fhtml",
  };
  for (const std::string& query : refused) {
    SCOPED_TRACE(query);
    MediaResponse response = ask(address_of(kId, query));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, "Bad Request");
    EXPECT_EQ(response.body, nullptr);
    // The error answer has its fixed content type, so nothing of the refused text comes back in
    // it.
    EXPECT_EQ(response.headers.front().second, "text/plain; charset=utf-8");
  }
}

// The body also supplies the expected Content-Length through its size, which is why a 416 case
// leaves it empty and expects "0".
struct RangeCase {
  std::optional<std::string_view> range;
  int status;
  std::optional<std::string> content_range;  // nullopt: the answer has none
  std::string body;
};

TEST_F(MediaServerTest, ByteRangesOfATenByteFile) {
  // The last position is inclusive and cut to the file: "bytes=5-100" ends at 9 and gives 9 - 5 +
  // 1 = 5 bytes. A suffix longer than the file gives all of it, still as 206. Numbers too large
  // for 64 bits saturate, so they end at the last byte or start past the end. "bytes=1-2-3" splits
  // at its first dash, and "2-3" is no number, so the header is ignored.
  const std::vector<RangeCase> cases = {
      {std::nullopt, 200, std::nullopt, "0123456789"},
      {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=4-6", 206, "bytes 4-6/10", "456"},
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=5-100", 206, "bytes 5-9/10", "56789"},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
      {"Bytes=2-3", 206, "bytes 2-3/10", "23"},
      {"bytes= 2-3 ", 206, "bytes 2-3/10", "23"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=10-12", 416, "bytes */10", ""},
      {"bytes=99999999999999999999999-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      // Not honoured: the whole file.
      {"bytes=3-1", 200, std::nullopt, "0123456789"},
      {"bytes=0-1,4-5", 200, std::nullopt, "0123456789"},
      {"bytes=0-1,", 200, std::nullopt, "0123456789"},
      {"items=0-3", 200, std::nullopt, "0123456789"},
      {"bytes 0-3", 200, std::nullopt, "0123456789"},
      {"bytes=", 200, std::nullopt, "0123456789"},
      {"bytes=-", 200, std::nullopt, "0123456789"},
      {"bytes=3", 200, std::nullopt, "0123456789"},
      {"bytes=a-b", 200, std::nullopt, "0123456789"},
      {"bytes=0x1-", 200, std::nullopt, "0123456789"},
      {"bytes=+1-2", 200, std::nullopt, "0123456789"},
      {"bytes=1-2-3", 200, std::nullopt, "0123456789"},
      {"", 200, std::nullopt, "0123456789"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.range.value_or("(no Range)")));
    MediaResponse response = ask(address_of(kId), c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.status == 200   ? "OK"
                               : c.status == 206 ? "Partial Content"
                                                 : "Range Not Satisfiable");
    // Both sides are optionals, so a 200 case passes only when the header is absent, not when it
    // is merely empty.
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
    EXPECT_EQ(header(response, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size()));
    // A 416 has no body, so the loop must move on before the pointer is used below.
    if (c.status == 416) {
      EXPECT_EQ(response.body, nullptr);
      continue;
    }
    ASSERT_NE(response.body, nullptr);
    EXPECT_EQ(response.body->length(), c.body.size());
    EXPECT_EQ(body_text(response), c.body);
  }
}

TEST_F(MediaServerTest, AnOpenEndedRangeStopsAtTheLimitOfAnEngineThatHoldsAnswersWhole) {
  // With a limit of 4, "bytes=5-" ends at 5 + 3 = 8, while "bytes=8-" would end at 11 and is cut
  // to the file's last byte, 9. The limit applies only when the last position is left out, so a
  // suffix such as "-6" is given whole.
  const std::vector<RangeCase> cases = {
      {"bytes=0-", 206, "bytes 0-3/10", "0123"},
      {"bytes=5-", 206, "bytes 5-8/10", "5678"},
      {"bytes=8-", 206, "bytes 8-9/10", "89"},
      // Asked for in full: given in full.
      {"bytes=1-9", 206, "bytes 1-9/10", "123456789"},
      {"bytes=-6", 206, "bytes 4-9/10", "456789"},
      {std::nullopt, 200, std::nullopt, "0123456789"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.range.value_or("(no Range)")));
    // Calls the server directly because ask() has no way to pass the limit. The temporary address
    // string lives until the call returns, as long as the request's view needs it.
    MediaResponse response = server.answer({.media_origin = kWebKitMediaOrigin,
                                            .page_origin = kWebKitPageOrigin,
                                            .method = "GET",
                                            .address = address_of(kId),
                                            .range = c.range,
                                            .open_range_limit = 4});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(body_text(response), c.body);
  }
}

TEST_F(MediaServerTest, AnEmptyFileHasNoRangeToGive) {
  // A whole answer still has a body, of length 0, whose first read reports the end without asking
  // the file.
  disk.files[kStoreDir / kId] = Bytes{};
  MediaResponse whole = ask(address_of(kId));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), "0");
  EXPECT_EQ(body_text(whole), "");
  // No position lies inside an empty file, so each form is unsatisfiable. That has to be settled
  // before the range code computes size - 1, which would wrap around at 0.
  for (const std::string_view range : {"bytes=0-", "bytes=0-0", "bytes=-5"}) {
    SCOPED_TRACE(range);
    MediaResponse response = ask(address_of(kId), range);
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(header(response, "Content-Range"), "bytes */0");
    EXPECT_EQ(response.body, nullptr);
  }
}

TEST_F(MediaServerTest, HeadAnswersWhatGetWouldWithoutTheBody) {
  // In order these give 200, 206, 416, 200 with the HTML policy, 404 and 400, so HEAD is compared
  // on successes and errors alike.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> requests = {
      {address_of(kId), std::nullopt},
      {address_of(kId), "bytes=2-4"},
      {address_of(kId), "bytes=10-"},
      {address_of(kId, "?type=text%2Fhtml"), std::nullopt},
      {address_of("7c9e6679-7425-40de-944b-e07fc1f90ae7"), std::nullopt},
      {address_of(kId, "?type=nada"), std::nullopt},
  };
  for (const auto& [address, range] : requests) {
    SCOPED_TRACE(address + " " + std::string(range.value_or("")));
    const MediaResponse get = ask(address, range, "GET");
    const MediaResponse head = ask(address, range, "HEAD");
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.reason, get.reason);
    // Compares order and values, so HEAD must announce the Content-Length of the bytes GET would
    // send, not 0.
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, nullptr);
  }
}

TEST_F(MediaServerTest, OtherMethodsAreNotAllowed) {
  // Methods are matched exactly, so "get" is refused like any other unknown one.
  for (const std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get", ""}) {
    SCOPED_TRACE(method);
    MediaResponse response = ask(address_of(kId), std::nullopt, method);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.reason, "Method Not Allowed");
    EXPECT_EQ(header(response, "Allow"), "GET, HEAD");
    EXPECT_EQ(response.body, nullptr);
  }
  // The method is checked first, so even a valid id and type open no file.
  EXPECT_TRUE(disk.opened.empty());
}

TEST_F(MediaServerTest, OnlyThePageMayReadAnswersAndOnlyHtmlGetsAPolicyOfItsOwn) {
  // The 400 is here because error answers need the same headers: without them the page's fetch
  // could not read the status.
  for (const auto& [query, status] : std::vector<std::pair<std::string, int>>{
           {"?type=video%2Fmp4", 200}, {"?type=bad", 400}, {"?type=text%2Fhtml", 200}}) {
    SCOPED_TRACE(query);
    const MediaResponse response = ask(address_of(kId, query));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "quorvia://localhost");
    EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Content-Range, Accept-Ranges");
  }
  // WebView2's origins, as its shell gives them.
  const MediaResponse windows = server.answer(
      {.media_origin = kWebView2MediaOrigin,
       .page_origin = kWebView2PageOrigin,
       .method = "GET",
       .address = "https://media.quorvia.localhost/" + std::string(kId) + "?type=image%2Fpng",
       .range = std::nullopt});
  EXPECT_EQ(windows.status, 200);
  EXPECT_EQ(header(windows, "Access-Control-Allow-Origin"), "https://quorvia.localhost");

  EXPECT_EQ(header(ask(address_of(kId)), "Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(header(ask(address_of(kId, "?type=image%2Fsvg%2Bxml")), "Content-Security-Policy"),
            std::nullopt);
  // The type is compared ignoring case, as MIME types are. An exact comparison would send
  // "TEXT/HTML" without the policy although a browser still runs it as HTML.
  for (const std::string_view type : {"text%2Fhtml", "TEXT%2FHTML", "Text/Html"}) {
    SCOPED_TRACE(type);
    const std::optional<std::string> policy =
        header(ask(address_of(kId, "?type=" + std::string(type))), "Content-Security-Policy");
    // Stops the test when the header is missing, because the checks below use the value.
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find("script-src http: https: data: blob: 'unsafe-inline'"),
              std::string::npos)
        << *policy;
    EXPECT_TRUE(policy->ends_with("; sandbox allow-scripts")) << *policy;
    // Nothing of the player's own scheme: not the page, not the other stored files.
    EXPECT_EQ(policy->find("quorvia"), std::string::npos) << *policy;
    EXPECT_EQ(policy->find("'self'"), std::string::npos) << *policy;
  }
}

TEST_F(MediaServerTest, ABodyIsReadInPiecesFromItsStretchOnly) {
  Bytes large(3 * 1024 * 1024 + 17);
  // The pattern repeats every 251 bytes, which does not divide the piece size: 65536 leaves 25
  // over. A piece skipped or delivered twice therefore changes the values and cannot pass
  // unnoticed.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
  disk.files[kStoreDir / kId] = large;

  // Both ends are inclusive: 3000000 - 1000001 + 1 = 2000000 bytes. The file goes on past the
  // range, so a body that ran to the end of the file would be caught.
  MediaResponse response = ask(address_of(kId), "bytes=1000001-3000000");
  ASSERT_EQ(response.status, 206);
  std::vector<std::uint8_t> piece(64 * 1024);
  Bytes read_back;
  std::size_t pieces = 0;
  for (;;) {
    Result<std::size_t> read = response.body->read(piece);
    ASSERT_TRUE(read) << read.error();
    if (read.value() == 0) break;
    ++pieces;
    read_back.insert(read_back.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(read.value()));
  }
  // The end iterator is exclusive, hence one more than the range's last position.
  EXPECT_EQ(read_back, Bytes(large.begin() + 1000001, large.begin() + 3000001));
  // Division rounded up: 30 full pieces make 1966080 bytes and a 31st brings the last 33920. More
  // reads would mean that the body fills less of the buffer than it could.
  EXPECT_EQ(pieces, (2000000 + piece.size() - 1) / piece.size());
}

TEST_F(MediaServerTest, AFailingDiskFailsTheAnswerOrTheReadWithoutCrashing) {
  // With only the error set, opening already fails, so the answer itself can still say 500.
  disk.read_error = "Input/output error (os error 5)";
  MediaResponse unopened = ask(address_of(kId));
  EXPECT_EQ(unopened.status, 500);
  EXPECT_EQ(unopened.body, nullptr);

  // Now the file opens and fails after 4 bytes. The status is 200 by then, so the failure can only
  // show in a read: the first 3 bytes fit, the next 3 would go past the fourth.
  disk.read_error_after = 4;
  MediaResponse cut = ask(address_of(kId));
  ASSERT_EQ(cut.status, 200);
  std::uint8_t piece[3];
  EXPECT_EQ(cut.body->read(piece).value(), 3u);
  const Result<std::size_t> failed = cut.body->read(piece);
  ASSERT_FALSE(failed);
  // The disk's own message passes through the body unchanged.
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
}

// A file that gives fewer bytes than its size said: changed behind the store's back.
class ShrunkFile final : public platform::FileReader {
 public:
  // The promise the file does not keep: only 4 bytes ever come out of it.
  std::uint64_t size() const override { return 10; }
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Once the 4 bytes are gone this gives 0 without an error, the usual sign of the end of a
    // file. MediaBody has to tell that apart from the end of its stretch.
    const std::size_t n = std::min<std::size_t>(into.size(), left_);
    left_ -= n;
    return n;
  }
  // Reports success and moves nothing, which is enough here: skipping is the server's task before
  // it makes a body, and MediaBody does not call it.
  Result<void> skip_to(std::uint64_t) override { return {}; }

 private:
  std::size_t left_ = 4;
};

TEST(MediaBodyTest, AFileShorterThanItsStretchIsAnErrorNotAQuietEnd) {
  // The first read wants min(8, 10) = 8 bytes and gets 4, leaving 6. The second wants those 6 and
  // gets 0, which is an error because bytes are still owed. A plain 0 would pass for a complete
  // body.
  MediaBody body(std::make_unique<ShrunkFile>(), 10);
  std::uint8_t piece[8];
  EXPECT_EQ(body.read(piece).value(), 4u);
  const Result<std::size_t> short_read = body.read(piece);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), "the stored file ended before the bytes it was opened with");
}

TEST(MediaServerDirectoryTest, TheStoreDirectoryIsResolvedOnceWhenTheServerIsMade) {
  FixedFolders folders{std::filesystem::path("/data")};
  MemoryFileSystem disk;
  disk.files[kStoreDir / kId] = bytes_of("x");
  // Must be in place before the server is made, since the clean-up runs during its construction.
  // The stored media file beside it has to survive.
  disk.files[kStoreDir / ".ultimo-contenido-conocido.0123456789abcdef.tmp"] = bytes_of("cut");
  store::StoreDirectory directory{{folders, disk, "com.quorvia.windows"}};
  const MediaServer server(directory);
  // The clean-up of interrupted writes ran here, on the thread that made the server ...
  EXPECT_EQ(disk.removed, std::vector<std::filesystem::path>{
                              kStoreDir / ".ultimo-contenido-conocido.0123456789abcdef.tmp"});
  // Taken after construction, so that the comparison below counts only what the answers add.
  const std::size_t resolved = disk.directories.size();
  // ... and answers touch the directory's state no more: they may run beside the commands.
  for (int i = 0; i < 3; ++i) {
    // Repeated so that work done on the first answer, or again on a later one, would show in the
    // counts below.
    EXPECT_EQ(server
                  .answer({.media_origin = kWebKitMediaOrigin,
                           .page_origin = kWebKitPageOrigin,
                           .method = "GET",
                           .address = address_of(kId),
                           .range = std::nullopt})
                  .status,
              200);
  }
  EXPECT_EQ(disk.directories.size(), resolved);
  EXPECT_EQ(disk.removed.size(), 1u);
}

TEST(MediaServerDirectoryTest, WithoutAStoreDirectoryEveryFileFails) {
  // No base folder, so the store's path is an error. The server keeps that result and can still be
  // made, and the error comes out only when a file is asked for.
  FixedFolders nowhere{std::nullopt};
  MemoryFileSystem disk;
  store::StoreDirectory directory{{nowhere, disk, "com.quorvia.windows"}};
  const MediaServer server(directory);
  // The id and the type must be valid here: both are checked before the directory, and a bad one
  // would give 404 or 400 instead of the 500 under test.
  const MediaResponse response = server.answer({.media_origin = kWebKitMediaOrigin,
                                                .page_origin = kWebKitPageOrigin,
                                                .method = "GET",
                                                .address = address_of(kId),
                                                .range = std::nullopt});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, nullptr);
  EXPECT_TRUE(disk.opened.empty());
}

}  // namespace
}  // namespace quorvia::app
