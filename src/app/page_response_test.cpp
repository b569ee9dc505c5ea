#include "app/page_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvia::app {
namespace {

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
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(response.headers[0].second, config.content_security_policy);

  EXPECT_EQ(header_lines(response),
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'self'");
}

}  // namespace
}  // namespace quorvia::app
