#include "app/page_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvia::app {
namespace {

// A configuration whose serve function writes the requested path to `asked` and returns the same
// two-byte script for every path. The function keeps the pointer, so the string must outlive the
// configuration.
platform::ShellConfig config_serving(std::string* asked) {
  platform::ShellConfig config;
  config.content_security_policy = "default-src 'none'; script-src 'self'";
  config.serve = [asked](std::string_view path) {
    *asked = std::string(path);
    return platform::ServedResource{"text/javascript; charset=utf-8", {'e', 'x'}};
  };
  return config;
}

TEST(PageResponseTest, AnswersTheResourceWithThePolicyHeader) {
  std::string asked;
  const auto config = config_serving(&asked);
  const PageResponse response = page_response(config, "/assets/quorvia.js");

  EXPECT_EQ(asked, "/assets/quorvia.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.mime_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "ex");
  // Content-Type is not in this list; it travels in mime_type and joins the others only in
  // header_lines().
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(response.headers[0].second, config.content_security_policy);

  // The whole text is compared, which fixes the order and shows that no CRLF follows the last
  // header.
  EXPECT_EQ(header_lines(response),
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'self'");
}

TEST(PageResponseTest, AnswersAnAddressUnderTheOriginWithItsResource) {
  std::string asked;
  const auto config = config_serving(&asked);
  const PageResponse response = page_response_for_address(
      config, kWebView2PageOrigin, "https://quorvia.localhost/assets/quorvia.js?v=1");
  // The query "?v=1" is gone before the resource is looked up.
  EXPECT_EQ(asked, "/assets/quorvia.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "ex");
}

TEST(PageResponseTest, AnswersEveryOtherAddressNotFoundInsteadOfLettingItThrough) {
  // A port, a longer host, another scheme, text without "://" and an empty string: each fails in
  // path_of(), at the scheme or at the host.
  for (const char* address :
       {"https://quorvia.localhost:8443/index.html", "https://quorvia.localhost.example/",
        "http://quorvia.localhost/", "not an address", ""}) {
    // A marker that serve would overwrite: if it is still there afterwards, no resource was asked
    // for.
    std::string asked = "nothing";
    const auto config = config_serving(&asked);
    const PageResponse response = page_response_for_address(config, kWebView2PageOrigin, address);
    EXPECT_EQ(asked, "nothing") << address;
    EXPECT_EQ(response.status, 404) << address;
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.mime_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(response.body.empty());
    // The policy goes out with the 404 as well.
    EXPECT_EQ(header_lines(response),
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Security-Policy: default-src 'none'; script-src 'self'");
  }
}

TEST(PageResponseTest, HeaderLinesKeepEachHeaderOnALineOfItsOwn) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The type is named because an empty braced list would not tell which overload is meant.
  EXPECT_EQ(header_lines(Headers{}), "");
  EXPECT_EQ(header_lines(Headers{{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-1/2"}}),
            "Content-Type: video/mp4\r\nContent-Range: bytes 0-1/2");
  // A value smuggling a line break stays one header.
  EXPECT_EQ(header_lines(Headers{{"Content-Type", "text/html\r\nSet-Cookie: a=b"}, {"X\nY", "z"}}),
            "Content-Type: text/html  Set-Cookie: a=b\r\nX Y: z");
}

}  // namespace
}  // namespace quorvia::app
